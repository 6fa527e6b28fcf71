// Deltas for the release tool: a zstd frame that rebuilds a new program file from an old one (the
// old file as the encoder's reference prefix, a window that reaches all of it), for x86-64
// programs with both files filtered first and the filter's header before the frame
// (formats/delta_filter.hpp), the old file's BLAKE2b-256 that names the base in the manifest, and
// the manifest's "deltas" lists.
//
// Names: the delta from an old program whose hash begins with H16 (16 hex digits) to the program
// of platform KEY is "quorvel-<version>-<KEY>-from-<H16>.zst", signed into "<name>.sig" over the
// new program file itself (what the update flow rebuilds and verifies), not over the frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/delta_filter.hpp"

namespace quorvel::release {

// The encoder's level: the strongest of the regular levels; a release is made once and fetched
// by every copy.
inline constexpr int kDeltaLevel = 19;

// "KEY=PATH" restricts a --delta-from file to one platform; a plain path serves every platform.
struct DeltaBase {
  std::optional<std::string> key;
  std::filesystem::path file;
};
[[nodiscard]] DeltaBase parse_delta_base(const std::string& value);

[[nodiscard]] std::string delta_name(std::string_view version, std::string_view key,
                                     std::string_view base_hash);

// The regions of an x86-64 program file the delta filter rewrites (ELF: .text, .eh_frame_hdr,
// .eh_frame; PE: .text), in order and as the decoder accepts them; none for any other file.
[[nodiscard]] std::vector<formats::FilterRegion> filter_regions(std::span<const std::uint8_t> program);

// Writes the delta that rebuilds `target` from `base` to `partial` (the filter's header and the
// frame when either file has filter regions, else the plain frame); a filtered delta is decoded
// and compared with `target` before it is written. Answers the problem to report (a file too
// large for the decoder's window, a read or write error, an encoder error, a delta that does not
// rebuild `target`).
[[nodiscard]] std::optional<std::string> write_delta(const std::filesystem::path& base,
                                                     const std::filesystem::path& target,
                                                     const std::filesystem::path& partial);

struct ManifestDelta {
  std::string key;  // the platform entry it belongs to
  std::string from;
  std::string url;
  std::uint64_t size = 0;
  std::string signature;  // Base64 of the signature file
};

// The manifest text with each platform entry's "deltas" list set from `deltas` (in their order);
// every other member keeps its place and value. None when the text is not a manifest object.
[[nodiscard]] std::optional<std::string> with_deltas(const std::string& manifest,
                                                     const std::vector<ManifestDelta>& deltas);

}  // namespace quorvel::release
