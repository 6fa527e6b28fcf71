#include "formats/delta_filter.hpp"

#include <algorithm>

namespace quorvel::formats {
namespace {

// E8 and its 32-bit displacement.
constexpr std::uint64_t kCallLength = 5;
// Only displacements within +-16 MiB are taken for calls (the top byte is 00 or FF), and the
// filtered value is kept in that set (25-bit arithmetic, sign-extended), so the decoder sees the
// same candidates the encoder saw.
constexpr std::uint32_t kCallSpan = 0x01FFFFFF;
constexpr std::uint32_t kCallSign = 0x01000000;

std::uint32_t load32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void store32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t load64(const std::uint8_t* at) {
  return static_cast<std::uint64_t>(load32(at)) | static_cast<std::uint64_t>(load32(at + 4)) << 32;
}

void append64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>(value >> (8 * i));
}

void append32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>(value >> (8 * i));
}

// Adds (or takes away) a position-dependent amount, modulo 2^32: a bijection on the field.
void shift32(std::uint8_t* at, std::uint64_t amount, bool to_absolute) {
  const auto by = static_cast<std::uint32_t>(amount);
  store32(at, to_absolute ? load32(at) + by : load32(at) - by);
}

struct CallScan {
  std::uint64_t next = 0;     // region offset of the next byte to look at
  std::uint64_t blocked = 0;  // no call is filtered before this offset
};

// Filters the calls in `data` (region offsets from `data_at`) from scan.next on, as far as five
// bytes are there to look at (all of it when `final`). Answers how many leading bytes of `data`
// are final.
//
// Why the blocking: an E8 left alone because its top byte is not 00/FF reads bytes that a call
// starting within the next three bytes would change; the decoder, seeing the changed bytes, could
// take it. No call is taken while such an E8 still reads them, on both sides alike.
std::size_t scan_calls(std::span<std::uint8_t> data, std::uint64_t data_at, std::uint64_t address,
                       bool to_absolute, bool final, CallScan& scan) {
  const std::uint64_t end = data_at + data.size();
  std::uint64_t at = std::max(scan.next, data_at);
  while (at + kCallLength <= end) {
    std::uint8_t* const bytes = data.data() + (at - data_at);
    if (bytes[0] == 0xE8) {
      if (at >= scan.blocked && (bytes[4] == 0x00 || bytes[4] == 0xFF)) {
        const auto by = static_cast<std::uint32_t>(address + at + kCallLength);
        std::uint32_t value = (to_absolute ? load32(bytes + 1) + by : load32(bytes + 1) - by) & kCallSpan;
        if (value & kCallSign) value |= ~kCallSpan;
        store32(bytes + 1, value);
        at += kCallLength;
        continue;
      }
      scan.blocked = std::max(scan.blocked, at + kCallLength - 1);
    }
    ++at;
  }
  scan.next = final ? end : at;
  return static_cast<std::size_t>(scan.next - data_at);
}

// The sorted table after .eh_frame_hdr's 12-byte head, when the head is the usual one (version 1,
// a udata4 count, datarel sdata4 pairs); other layouts are left as they are.
void filter_unwind_index(std::span<std::uint8_t> data, std::uint64_t address, bool to_absolute) {
  if (data.size() < 12 || data[0] != 1 || data[2] != 0x03 || data[3] != 0x3B) return;
  const std::uint64_t entries = std::min<std::uint64_t>(load32(data.data() + 8), (data.size() - 12) / 8);
  for (std::uint64_t i = 0; i < entries; ++i) {
    shift32(data.data() + 12 + 8 * i, address, to_absolute);
    shift32(data.data() + 16 + 8 * i, address, to_absolute);
  }
}

// Each FDE's pc_begin, the field after its CIE pointer. The walk reads only the lengths and CIE
// pointers, which the filter leaves alone; it stops at the terminator, a 64-bit length or a record
// that does not fit.
void filter_unwind_frames(std::span<std::uint8_t> data, std::uint64_t address, bool to_absolute) {
  std::uint64_t at = 0;
  while (data.size() - at >= 8) {
    const std::uint32_t length = load32(data.data() + at);
    if (length == 0 || length == 0xFFFFFFFF || length > data.size() - at - 4) return;
    if (load32(data.data() + at + 4) != 0 && length >= 8)
      shift32(data.data() + at + 8, address + at + 8, to_absolute);
    at += 4 + std::uint64_t{length};
  }
}

void filter_table(std::span<std::uint8_t> data, const FilterRegion& region, bool to_absolute) {
  if (region.kind == FilterKind::unwind_index) filter_unwind_index(data, region.address, to_absolute);
  if (region.kind == FilterKind::unwind_frames) filter_unwind_frames(data, region.address, to_absolute);
}

void filter_file(std::span<std::uint8_t> file, std::span<const FilterRegion> regions, bool to_absolute) {
  for (const auto& region : regions) {
    if (region.offset >= file.size()) continue;
    const auto part =
        file.subspan(region.offset, std::min<std::uint64_t>(region.length, file.size() - region.offset));
    if (region.kind == FilterKind::calls) {
      CallScan scan;
      (void)scan_calls(part, 0, region.address, to_absolute, true, scan);
    } else {
      filter_table(part, region, to_absolute);
    }
  }
}

bool known_kind(std::uint8_t kind) {
  return kind >= static_cast<std::uint8_t>(FilterKind::calls) &&
         kind <= static_cast<std::uint8_t>(FilterKind::unwind_frames);
}

}  // namespace

std::string write_delta_header(const DeltaHeader& header) {
  std::string payload(kDeltaHeaderTag);
  payload += static_cast<char>(header.filter);
  payload += static_cast<char>(header.old_regions.size());
  payload += static_cast<char>(header.new_regions.size());
  for (const auto* list : {&header.old_regions, &header.new_regions}) {
    for (const auto& region : *list) {
      payload += static_cast<char>(region.kind);
      append64(payload, region.offset);
      append64(payload, region.length);
      append64(payload, region.address);
    }
  }
  std::string frame;
  append32(frame, kDeltaHeaderMagic);
  append32(frame, static_cast<std::uint32_t>(payload.size()));
  return frame + payload;
}

std::optional<std::uint32_t> delta_header_payload_length(std::span<const std::uint8_t> head) {
  if (head.size() < kDeltaHeaderHead || load32(head.data()) != kDeltaHeaderMagic) return std::nullopt;
  return load32(head.data() + 4);
}

DeltaHeaderRead read_delta_header(std::span<const std::uint8_t> payload) {
  const auto refuse = [](std::string why) { return DeltaHeaderRead{std::nullopt, std::move(why)}; };
  if (payload.size() < 7 || !std::equal(kDeltaHeaderTag.begin(), kDeltaHeaderTag.end(), payload.begin()))
    return refuse("the delta's header is not one this program knows");
  if (payload[4] != kDeltaFilterX86) return refuse("the delta names an unknown filter");
  const std::size_t old_count = payload[5];
  const std::size_t new_count = payload[6];
  if (old_count > kDeltaMaxRegions || new_count > kDeltaMaxRegions)
    return refuse("the delta's header lists too many regions");
  if (payload.size() != 7 + (old_count + new_count) * kDeltaRegionBytes)
    return refuse("the delta's header has the wrong length");
  DeltaHeader header;
  header.filter = payload[4];
  const std::uint8_t* at = payload.data() + 7;
  for (std::size_t i = 0; i < old_count + new_count; ++i, at += kDeltaRegionBytes) {
    if (!known_kind(at[0])) return refuse("the delta's header names an unknown region kind");
    const FilterRegion region{static_cast<FilterKind>(at[0]), load64(at + 1), load64(at + 9),
                              load64(at + 17)};
    auto& list = i < old_count ? header.old_regions : header.new_regions;
    if (region.length > UINT64_MAX - region.offset)
      return refuse("a region of the delta's header ends past 2^64");
    if (region.kind != FilterKind::calls && region.length > kDeltaMaxTableRegion)
      return refuse("a table region of the delta's header is too long");
    if (!list.empty() && region.offset < list.back().offset + list.back().length)
      return refuse("the delta's header lists regions out of order");
    list.push_back(region);
  }
  return {std::move(header), {}};
}

void filter_to_absolute(std::span<std::uint8_t> file, std::span<const FilterRegion> regions) {
  filter_file(file, regions, true);
}

void filter_to_relative(std::span<std::uint8_t> file, std::span<const FilterRegion> regions) {
  filter_file(file, regions, false);
}

DeltaUnfilter::DeltaUnfilter(std::vector<FilterRegion> regions, Sink sink)
    : regions_(std::move(regions)), sink_(std::move(sink)) {
  // Regions as read_delta_header accepts them are in order already; empty ones do nothing.
  std::erase_if(regions_, [](const FilterRegion& region) { return region.length == 0; });
}

bool DeltaUnfilter::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // A region that begins before what was already handed on (out of order) is left as it is.
    while (!inside_ && region_ < regions_.size() && position_ > regions_[region_].offset) ++region_;
    if (region_ == regions_.size() || position_ < regions_[region_].offset) {
      const std::uint64_t room =
          region_ == regions_.size() ? bytes.size() : regions_[region_].offset - position_;
      const auto passed = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), room));
      if (!sink_(bytes.first(passed))) return false;
      position_ += passed;
      bytes = bytes.subspan(passed);
      continue;
    }
    const auto& region = regions_[region_];
    const std::uint64_t end = region.offset + std::min(region.length, UINT64_MAX - region.offset);
    inside_ = true;
    const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), end - position_));
    held_.insert(held_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    position_ += taken;
    bytes = bytes.subspan(taken);
    if (!release(position_ == end)) return false;
  }
  return true;
}

bool DeltaUnfilter::finish() {
  if (!inside_) return true;
  return release(true);
}

bool DeltaUnfilter::release(bool region_complete) {
  const auto& region = regions_[region_];
  std::size_t ready = 0;
  if (region.kind == FilterKind::calls) {
    CallScan scan{scan_next_, scan_blocked_};
    ready = scan_calls(held_, held_at_, region.address, false, region_complete, scan);
    scan_next_ = scan.next;
    scan_blocked_ = scan.blocked;
  } else if (region_complete) {
    filter_table(held_, region, false);
    ready = held_.size();
  }
  if (ready > 0) {
    if (!sink_(std::span<const std::uint8_t>(held_.data(), ready))) return false;
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(ready));
    held_at_ += ready;
  }
  if (region_complete) {
    ++region_;
    inside_ = false;
    held_.clear();
    held_at_ = scan_next_ = scan_blocked_ = 0;
  }
  return true;
}

}  // namespace quorvel::formats
