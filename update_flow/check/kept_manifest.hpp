// "update-manifest.json" in the application data directory: the last manifest the check accepted,
// byte for byte, with its signature file and the validators both were answered with, so that the
// next check can ask "has it changed?" and, on a 304, judge these very bytes again. Replaced
// atomically; a file that cannot be read or is not valid counts as absent (the next check then
// simply asks without conditions). It also says when the server last vouched for the bytes (a 200
// or a 304), so that the check at start of a run can answer from them without a request while
// that is recent.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "update_flow/check/small_get.hpp"

namespace quorvel::update_flow {

inline constexpr const char* kKeptManifestFile = "update-manifest.json";

// How long after the server last confirmed the kept manifest the check at start of a run still
// answers from it instead of asking. A copy that runs checks twice a day, so this only matters
// for copies that were closed for days; they ask at start like any automatic check.
inline constexpr std::chrono::seconds kKeptManifestFreshFor = std::chrono::days(7);

struct KeptManifest {
  std::string url;       // the manifest URL the bytes were answered for
  std::string manifest;  // the exact bytes
  Validators manifest_validators;
  std::optional<std::string> signature;  // the signature file's bytes; absent for an unsigned one
  Validators signature_validators;
  // Unix time of the last 200 or 304 for these bytes; absent in records of older builds.
  std::optional<std::int64_t> confirmed_at;
  bool operator==(const KeptManifest&) const = default;
};

// Strict: one JSON object with "url" (text), "manifest" and "signature" (Base64 text, signature
// also null), the optional texts "etag", "last_modified", "signature_etag",
// "signature_last_modified" and the optional whole number "confirmed_at"; other keys ignored.
[[nodiscard]] std::optional<KeptManifest> parse_kept_manifest(std::string_view text);
[[nodiscard]] std::string kept_manifest_text(const KeptManifest& kept);

// Whether the server confirmed the kept bytes less than kKeptManifestFreshFor before `now`; a
// confirmation dated after `now` (the clock was set back) does not count.
[[nodiscard]] bool confirmed_recently(const KeptManifest& kept, std::int64_t now);

[[nodiscard]] std::optional<KeptManifest> read_kept_manifest(const std::filesystem::path& app_data_dir);
// Replaces the file so that a reader sees the old one or the complete new one.
platform::Status write_kept_manifest(const std::filesystem::path& app_data_dir, const KeptManifest& kept);

}  // namespace quorvel::update_flow
