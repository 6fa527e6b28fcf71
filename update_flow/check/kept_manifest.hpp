// "update-manifest.json" in the application data directory: the last manifest the check accepted,
// byte for byte, with its signature file and the validators both were answered with, so that the
// next check can ask "has it changed?" and, on a 304, judge these very bytes again. Replaced
// atomically; a file that cannot be read or is not valid counts as absent (the next check then
// simply asks without conditions).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "update_flow/check/small_get.hpp"

namespace quorvel::update_flow {

inline constexpr const char* kKeptManifestFile = "update-manifest.json";

struct KeptManifest {
  std::string url;       // the manifest URL the bytes were answered for
  std::string manifest;  // the exact bytes
  Validators manifest_validators;
  std::optional<std::string> signature;  // the signature file's bytes; absent for an unsigned one
  Validators signature_validators;
  bool operator==(const KeptManifest&) const = default;
};

// Strict: one JSON object with "url" (text), "manifest" and "signature" (Base64 text, signature
// also null), and the optional texts "etag", "last_modified", "signature_etag",
// "signature_last_modified"; other keys ignored.
[[nodiscard]] std::optional<KeptManifest> parse_kept_manifest(std::string_view text);
[[nodiscard]] std::string kept_manifest_text(const KeptManifest& kept);

[[nodiscard]] std::optional<KeptManifest> read_kept_manifest(const std::filesystem::path& app_data_dir);
// Replaces the file so that a reader sees the old one or the complete new one.
platform::Status write_kept_manifest(const std::filesystem::path& app_data_dir, const KeptManifest& kept);

}  // namespace quorvel::update_flow
