// The release manifest an update endpoint answers: the release's version, optional notes and
// date, and either one download (single-platform form) or one per platform key; optionally a
// staged rollout and a critical flag (rollout.hpp). An entry may list deltas from older program
// files; a malformed list refuses the manifest, as any malformed optional member does.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "formats/semver.hpp"
#include "update_flow/check/rollout.hpp"
#include "update_flow/check/update_descriptor.hpp"

namespace quorvel::update_flow {

using formats::Version;

struct PlatformEntry {
  std::string url;
  std::string signature;
  std::vector<DeltaOffer> deltas;
};

// More deltas than any publisher keeps old releases for; a longer list refuses the manifest.
inline constexpr std::size_t kMaxDeltasPerEntry = 64;

struct ReleaseManifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Multi-platform form when set; otherwise `single` holds the top-level url and signature.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  PlatformEntry single;
  std::optional<Rollout> rollout;
  bool critical = false;
};

// Why a manifest was refused (never shown to users).
struct ManifestError {
  std::string message;
};

// Reads a manifest from parsed JSON. `duplicate_key` tells whether the text repeated a key,
// which makes the manifest invalid.
[[nodiscard]] std::variant<ReleaseManifest, ManifestError> read_manifest(const nlohmann::json& json,
                                                                         bool duplicate_key = false);

// Parses and reads a manifest text (for tests and fuzzing).
[[nodiscard]] std::variant<ReleaseManifest, ManifestError> parse_manifest(std::string_view text);

// The manifest's version text: leading letters "v" removed, then strict SemVer 2.0.0.
[[nodiscard]] std::optional<Version> parse_manifest_version(std::string_view text);

// RFC 3339 date-time: full-date "T" full-time with fraction optional and offset "Z" or +hh:mm.
[[nodiscard]] bool is_rfc3339_date_time(std::string_view text);

// Unix seconds of an RFC 3339 date-time; none when the text is not one.
[[nodiscard]] std::optional<std::int64_t> rfc3339_unix_seconds(std::string_view text);

// The entry for a machine: the first of `keys` present in the multi-platform form, or the
// single-platform entry.
[[nodiscard]] std::optional<PlatformEntry> choose_entry(const ReleaseManifest& manifest,
                                                        const std::vector<std::string>& keys);

}  // namespace quorvel::update_flow
