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

// Standard Base64 (padding optional) of a minisign public-key file: a comment line ending with
// the key identifier in hexadecimal, then the Base64 of the 42-byte Ed25519 key whose identifier
// matches the comment, each line ended by a line feed. The setting is a list of such keys
// separated by commas (one key is a list of one); every key must be well formed.
[[nodiscard]] std::optional<std::string> check_updater_pubkey(std::string_view pubkey_list);

}  // namespace quorvel::config
