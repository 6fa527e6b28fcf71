// The check against the update server: read the optional settings file, fill in the endpoint
// URLs, ask each endpoint in turn for its release manifest, and decide whether a strictly newer
// release exists for this machine and, for an automatic check, whether the release's rollout
// includes this installation.
//
// The check is a good client of static hosts and caches: it asks conditionally with the
// validators of the manifest it kept (kept_manifest.hpp) and judges the kept bytes again on a 304,
// never adds a query or a cache directive, and lets automatic checks wait for as long as a 429 or
// 503 asked (check_pause.hpp). The check at start of a run answers from the kept manifest without
// a request while the server confirmed it recently, so that copies that all start in the same
// minute do not all ask in that minute.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "platform/http.hpp"
#include "update_flow/check/platform_target.hpp"
#include "update_flow/check/update_descriptor.hpp"
#include "update_flow/check/updater_config.hpp"
#include "update_flow/state/failure.hpp"

namespace quorvel::update_flow {

struct NoNewerRelease {
  // The release an automatic check's rollout holds back from this installation; a download of it
  // that the user started after a manual check is kept.
  std::optional<UpdateDescriptor> held_back;
  // Answered from the kept manifest without asking the server: nothing new was learnt.
  bool from_kept = false;
};
// The updater cannot be prepared (no usable endpoint list); the command rejects the call.
struct NotPrepared {
  std::string reason;
};

using CheckOutcome = std::variant<UpdateDescriptor, NoNewerRelease, Failure, NotPrepared>;

struct CheckInputs {
  UpdaterConfig config;
  PlatformTarget target;
  std::string running_version;
  // Where "update-settings.json" lives; absent when the directory cannot be resolved.
  std::optional<std::filesystem::path> app_data_dir;
  // The user asked: the check ignores a server's request to wait and any rollout.
  bool manual = false;
  // The first automatic check of a run: it answers from the kept manifest without a request when
  // the server confirmed it less than kKeptManifestFreshFor ago and it is accepted again as on a
  // 304; otherwise it is an automatic check like any other.
  bool at_start = false;
};

// Runs the whole check; never throws. Requests go out one after another.
[[nodiscard]] CheckOutcome check_for_release(const CheckInputs& inputs, platform::HttpClient& http);

}  // namespace quorvel::update_flow
