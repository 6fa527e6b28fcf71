// "update-trust.json" in the application data directory: what this installation remembers of the
// signed release manifests it has accepted, so that it never goes back to unsigned, older or
// expired ones. Written by the check after it accepts a signed manifest; replaced atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace quorvel::update_flow {

inline constexpr const char* kUpdateTrustFile = "update-trust.json";

struct UpdateTrust {
  bool signing_required = false;  // a signed manifest has been accepted
  // The newest manifest timestamp accepted, Unix seconds (one far past the clock is not credible:
  // see judge_manifest).
  std::int64_t newest_timestamp = 0;
  bool operator==(const UpdateTrust&) const = default;
};

// What a damaged file stands for: signatures are required and any timestamp will do. A damaged
// file never permits an unsigned manifest.
inline constexpr UpdateTrust kDamagedUpdateTrust{true, 0};

// Strict: one JSON object with exactly the members "signing_required" (a boolean) and
// "newest_timestamp" (an integer from 0 up), none twice, nothing after it.
[[nodiscard]] std::optional<UpdateTrust> parse_update_trust(std::string_view text);

// The file's text: {"signing_required":…,"newest_timestamp":…} and a line feed.
[[nodiscard]] std::string update_trust_text(const UpdateTrust& trust);

// A missing file is a fresh installation (nothing required); a file that cannot be read or is
// not valid is kDamagedUpdateTrust.
[[nodiscard]] UpdateTrust read_update_trust(const std::filesystem::path& app_data_dir);

// Replaces the file so that a reader sees the old one or the complete new one; creates the
// directory when it is missing.
platform::Status write_update_trust(const std::filesystem::path& app_data_dir, const UpdateTrust& trust);

}  // namespace quorvel::update_flow
