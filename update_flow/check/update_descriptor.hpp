// The release that a check offers: what the download, the staging and the installation need.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/http.hpp"
#include "update_flow/check/platform_target.hpp"

namespace quorvel::update_flow {

// Request settings of the updater for the download; this configuration sets none of them.
struct RequestSettings {
  platform::HttpHeaders headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
};

// A delta offered beside the package: a zstd frame that, with the program file whose BLAKE2b-256
// is `from` as its reference, rebuilds the new program file; `signature` is a minisign signature
// over that rebuilt file, for the release's version.
struct DeltaOffer {
  std::string from;  // 64 lower-case hex digits
  std::string url;   // absolute URL of the frame
  std::uint64_t size = 0;
  std::string signature;
  friend bool operator==(const DeltaOffer&, const DeltaOffer&) = default;
};

struct UpdateDescriptor {
  std::string version;                  // plain semantic-version text, no leading "v"
  std::optional<std::string> notes;     // absent when the manifest had none
  std::optional<std::string> pub_date;  // RFC 3339 text as the manifest gave it
  std::string download_url;             // absolute URL of the package
  std::string signature;                // the platform entry's signature text, unchanged
  std::vector<DeltaOffer> deltas;       // the platform entry's deltas, in the manifest's order
  std::string current_version;          // the running version the offer was compared with
  PlatformTarget target;                // the build the entry was chosen for
  RequestSettings request;
  std::string install_mode = "passive";  // "passive", "basicUi" or "quiet"
};

}  // namespace quorvel::update_flow
