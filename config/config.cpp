/*
 * Assembles the configuration record from compiled-in text: build_record checks the three build
 * constants first and then fills in identity, window, policy, updater settings, access table and
 * permissions. The overload without arguments uses Constants::compiled_in, while the other takes
 * constants from its caller. A malformed constant yields an error and no record, so a record
 * returned from here has a version, endpoint and key list that passed their checks.
 */
#include "config/config.hpp"

#include <algorithm>

#include "config/build_identity.hpp"
#include "config/constants_check.hpp"
#include "config/names.hpp"
#include "config/origins.hpp"
#include "formats/public_key_list.hpp"
#include "platform/app_identity.hpp"

namespace quorvel::config {
namespace {

constexpr std::string_view kProductName = "Quorvel";
constexpr std::string_view kIdentifier = platform::kAppIdentifier;
constexpr std::string_view kPackageName = "quorvel";
constexpr std::string_view kCompanyName = "quorvel";
constexpr std::string_view kUpdateEndpoint = "https://releases.quorvel.app/quorvel/updates/latest.json";

WindowSettings main_window() {
  WindowSettings settings;
  auto& d = settings.description;
  d.label = std::string(kMainWindow);
  d.page = "index.html";
  d.title = std::string(kProductName);
  d.inner_size = {1280, 800};
  d.min_inner_size = platform::LogicalSize{1024, 640};
  d.max_inner_size = std::nullopt;
  d.resizable = true;
  d.maximizable = true;
  d.minimizable = true;
  d.closable = true;
  // Created hidden, so it stays off screen until it is shown explicitly.
  d.visible = false;
  d.focused = true;
  d.decorations = true;
  d.centered = true;
  return settings;
}

Policy page_policy() {
  const std::string ipc_http(kIpcHttpOrigin);
  const std::string asset_http(kAssetHttpOrigin);
  return {
      {"default-src", {"'self'", "customprotocol:", "asset:"}},
      {"base-uri", {"'self'"}},
      {"connect-src", {"ipc:", ipc_http}},
      {"font-src", {"'self'"}},
      {"img-src", {"'self'", "asset:", asset_http, "blob:", "data:"}},
      {"object-src", {"'none'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'"}},
  };
}

// These entries carry no window labels; which windows may call a command is held in the access
// table.
std::vector<Permission> permissions() {
  return {
      {"allow-check-for-update", std::string(kCheckForUpdate)},
      {"allow-download-update", std::string(kDownloadUpdate)},
      {"allow-install-update", std::string(kInstallUpdate)},
  };
}

}  // namespace

// Carries over only the description; settings kept beside it, such as theme and always_on_top, are
// not in the result.
std::vector<platform::WindowDescription> Record::window_descriptions() const {
  std::vector<platform::WindowDescription> descriptions;
  for (const auto& window : windows) descriptions.push_back(window.description);
  return descriptions;
}

Constants Constants::compiled_in() {
  return {std::string(build_version()), std::string(kUpdateEndpoint), std::string(build_updater_pubkey())};
}

platform::Result<Record> build_record() {
  return build_record(Constants::compiled_in());
}

platform::Result<Record> build_record(const Constants& constants) {
  // All three checks run before the first iteration, since the list is built first; with several
  // malformed constants, the first in the order version, endpoint, key is the one reported.
  for (const auto& problem : {check_version(constants.version), check_https_url(constants.updater_endpoint),
                              check_updater_pubkey(constants.updater_pubkey)}) {
    if (problem) return platform::Error{"malformed configuration: " + *problem};
  }
  Record record;
  record.identity = {std::string(kProductName), constants.version, std::string(kIdentifier),
                     std::string(kPackageName), std::string(kCompanyName)};
  record.windows = {main_window()};
  record.policy = page_policy();
  // Decoded once here and kept in one canonical form, so that the update flow reads the key list
  // exactly as it was checked above.
  record.updater = {{constants.updater_endpoint},
                    formats::read_public_key_list(constants.updater_pubkey).canonical,
                    "passive"};
  record.access = program_access_table();
  record.permissions = permissions();
  return record;
}

}  // namespace quorvel::config
