// The filter a delta may name before its zstd frame. It rewrites the position-relative 32-bit
// fields of x86-64 code (call targets) and of the unwind tables (.eh_frame_hdr, .eh_frame) as
// absolute addresses, in regions the header lists for each file, so that code that moved by a few
// bytes, or a table whose section moved, still matches the old file byte for byte. The encoder
// filters both program files; the decoder filters the old file the same way and undoes the filter
// on the rebuilt bytes as they stream out.
//
// For any bytes and any regions, filtering is a bijection that reads and writes only inside the
// regions given (cut at the end of the bytes): a wrong or hostile header yields other bytes, which
// the signature over the rebuilt file refuses, never a read or a write out of bounds.
//
// On disk: a zstd skippable frame (kDeltaHeaderMagic, the payload's length as u32 LE) before the
// delta's frame. Payload: "QVDF", the filter id (u8), the counts of the old and the new file's
// regions (u8 each), then per region (old ones first) its kind (u8) and its file offset, length
// and address (u64 LE each). A delta without it is a plain frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::formats {

// One of zstd's skippable-frame magics: the zstd tool passes over it, a decoder that does not know
// it sees a second frame.
inline constexpr std::uint32_t kDeltaHeaderMagic = 0x184D2A5E;
inline constexpr std::string_view kDeltaHeaderTag = "QVDF";
// The only filter so far: x86-64 calls and unwind tables.
inline constexpr std::uint8_t kDeltaFilterX86 = 1;
// Regions per file: code, unwind index, unwind frames, and one to spare.
inline constexpr std::size_t kDeltaMaxRegions = 4;
inline constexpr std::size_t kDeltaRegionBytes = 25;
inline constexpr std::size_t kDeltaMaxHeaderPayload = 7 + 2 * kDeltaMaxRegions * kDeltaRegionBytes;
// A table region is held whole while the rebuild undoes its filter; a call region streams.
inline constexpr std::uint64_t kDeltaMaxTableRegion = 16ull << 20;

enum class FilterKind : std::uint8_t {
  calls = 1,          // E8 rel32 call instructions: target relative to the next instruction
  unwind_index = 2,   // .eh_frame_hdr's sorted table (datarel sdata4 pairs)
  unwind_frames = 3,  // .eh_frame: each FDE's pc_begin (pcrel sdata4)
};

struct FilterRegion {
  FilterKind kind = FilterKind::calls;
  std::uint64_t offset = 0;  // in the file
  std::uint64_t length = 0;
  std::uint64_t address = 0;  // the address of its first byte once loaded
  friend bool operator==(const FilterRegion&, const FilterRegion&) = default;
};

struct DeltaHeader {
  std::uint8_t filter = kDeltaFilterX86;
  std::vector<FilterRegion> old_regions;
  std::vector<FilterRegion> new_regions;
  friend bool operator==(const DeltaHeader&, const DeltaHeader&) = default;
};

// The skippable frame that carries `header` (regions as given; valid ones are sorted).
[[nodiscard]] std::string write_delta_header(const DeltaHeader& header);

// The skippable frame's head: the magic and the payload's length.
inline constexpr std::size_t kDeltaHeaderHead = 8;

// The payload's length when `head` (the first kDeltaHeaderHead bytes of a delta, or fewer when the
// delta is shorter) begins the filter's header; none for a delta that is a plain frame.
[[nodiscard]] std::optional<std::uint32_t> delta_header_payload_length(std::span<const std::uint8_t> head);

// Reads the payload of a skippable frame with kDeltaHeaderMagic. Refused (with the reason): a
// payload of another length or tag, an unknown filter or region kind, more than kDeltaMaxRegions
// per file, regions of one file out of order, overlapping or past 2^64, a table region longer
// than kDeltaMaxTableRegion. Whether the regions lie inside the files is the caller's question.
struct DeltaHeaderRead {
  std::optional<DeltaHeader> header;
  std::string refusal;
};
[[nodiscard]] DeltaHeaderRead read_delta_header(std::span<const std::uint8_t> payload);

// Filters a whole file in place: to absolute addresses (as both sides do before diffing) or back.
void filter_to_absolute(std::span<std::uint8_t> file, std::span<const FilterRegion> regions);
void filter_to_relative(std::span<std::uint8_t> file, std::span<const FilterRegion> regions);

// Undoes the filter on a file that arrives in pieces, handing the final bytes on in order. It holds
// back at most a table region (kDeltaMaxTableRegion) or a few bytes of code.
class DeltaUnfilter {
 public:
  using Sink = std::function<bool(std::span<const std::uint8_t>)>;  // false: stop, the write failed
  DeltaUnfilter(std::vector<FilterRegion> regions, Sink sink);

  // False when the sink refused a piece.
  [[nodiscard]] bool write(std::span<const std::uint8_t> bytes);
  // Hands on what is held back (a file cut inside a region is undone as far as it goes).
  [[nodiscard]] bool finish();

 private:
  bool release(bool region_complete);

  std::vector<FilterRegion> regions_;
  Sink sink_;
  std::size_t region_ = 0;
  bool inside_ = false;         // bytes of regions_[region_] have arrived
  std::uint64_t position_ = 0;  // bytes received
  std::vector<std::uint8_t> held_;
  std::uint64_t held_at_ = 0;  // region offset of held_[0]
  std::uint64_t scan_next_ = 0;
  std::uint64_t scan_blocked_ = 0;
};

}  // namespace quorvel::formats
