// Checks of the build-time constants the configuration record is made from. Each answers the
// reason a constant is malformed, or nothing when it is well-formed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::config {

// A semantic version as the update flow reads one (formats/semver.hpp).
[[nodiscard]] std::optional<std::string> check_version(std::string_view version);

// An absolute https URL with a host, as the update flow accepts an endpoint.
[[nodiscard]] std::optional<std::string> check_https_url(std::string_view url);

// A list of minisign public keys as formats::read_public_key_list reads it (the reading the update
// flow verifies with): Base64 texts separated by commas, each of a minisign Ed25519 public-key file
// whose comment names its identifier. One key is a list of one; every key must be well formed.
[[nodiscard]] std::optional<std::string> check_updater_pubkey(std::string_view pubkey_list);

}  // namespace quorvel::config
