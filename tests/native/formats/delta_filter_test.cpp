// The delta filter: known answers per region kind, the round trip (whole and in pieces of every
// size) over bytes chosen to trip the call scan, and the header's refusals.
#include "formats/delta_filter.hpp"

#include <gtest/gtest.h>

#include <random>

namespace quorvel::formats {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes random_bytes(std::size_t size, std::uint32_t seed, std::vector<std::uint8_t> alphabet = {}) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) {
    byte = alphabet.empty() ? static_cast<std::uint8_t>(random()) : alphabet[random() % alphabet.size()];
  }
  return bytes;
}

void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get32(const Bytes& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

Bytes unfiltered_in_pieces(const Bytes& filtered, const std::vector<FilterRegion>& regions,
                           std::size_t piece) {
  Bytes out;
  DeltaUnfilter unfilter(regions, [&](std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    return true;
  });
  for (std::size_t at = 0; at < filtered.size(); at += piece) {
    const auto size = std::min(piece, filtered.size() - at);
    EXPECT_TRUE(unfilter.write(std::span<const std::uint8_t>(filtered.data() + at, size)));
  }
  EXPECT_TRUE(unfilter.finish());
  return out;
}

TEST(DeltaFilter, KnownAnswers) {
  // A call 0x10 past the next instruction, at address 0x1000: its target is 0x1015.
  Bytes code = {0x90, 0xE8, 0x10, 0x00, 0x00, 0x00, 0x90};
  filter_to_absolute(code, std::vector<FilterRegion>{{FilterKind::calls, 0, 7, 0x0FFF}});
  EXPECT_EQ(get32(code, 2), 0x1015u);
  // A backwards call stays within the +-16 MiB set (top byte FF or 00).
  Bytes back = {0xE8, 0xF0, 0xFF, 0xFF, 0xFF};
  filter_to_absolute(back, std::vector<FilterRegion>{{FilterKind::calls, 0, 5, 0}});
  EXPECT_EQ(get32(back, 1), 0xFFFFFFF5u);
  // Not a near call (top byte 12): left alone.
  Bytes far = {0xE8, 0x00, 0x00, 0x00, 0x12};
  filter_to_absolute(far, std::vector<FilterRegion>{{FilterKind::calls, 0, 5, 0x1000}});
  EXPECT_EQ(far, (Bytes{0xE8, 0x00, 0x00, 0x00, 0x12}));

  // .eh_frame_hdr at 0x2000 with one pair: both relative to the header's start.
  Bytes index(20, 0);
  index[0] = 1, index[1] = 0x1B, index[2] = 0x03, index[3] = 0x3B;
  put32(index, 8, 1);
  put32(index, 12, 0xFFFFF000);
  put32(index, 16, 0x40);
  filter_to_absolute(index, std::vector<FilterRegion>{{FilterKind::unwind_index, 0, 20, 0x2000}});
  EXPECT_EQ(get32(index, 12), 0x1000u);
  EXPECT_EQ(get32(index, 16), 0x2040u);

  // .eh_frame at 0x3000: a CIE (left alone), then an FDE whose pc_begin is relative to itself.
  Bytes frames(32, 0);
  put32(frames, 0, 12);  // CIE: length, id 0
  put32(frames, 4, 0);
  put32(frames, 8, 0xAAAAAAAA);
  put32(frames, 16, 12);  // FDE: length, CIE pointer, pc_begin
  put32(frames, 20, 20);
  put32(frames, 24, 0xFFFFE000);
  filter_to_absolute(frames, std::vector<FilterRegion>{{FilterKind::unwind_frames, 0, 32, 0x3000}});
  EXPECT_EQ(get32(frames, 8), 0xAAAAAAAAu);
  EXPECT_EQ(get32(frames, 24), 0x3000u + 24 - 0x2000);
}

// Filtering is a bijection for any bytes: undone whole or in pieces of any size, either way round.
TEST(DeltaFilter, RoundTripsAnyBytesWholeAndInPieces) {
  // A structured .eh_frame: records of random lengths, every other one an FDE.
  Bytes frames = random_bytes(5000, 5);
  for (std::size_t at = 0, n = 0; at + 40 < frames.size(); ++n) {
    const std::uint32_t length = 8 + 4 * static_cast<std::uint32_t>(n % 7);
    put32(frames, at, length);
    put32(frames, at + 4, n % 2 == 0 ? 0 : static_cast<std::uint32_t>(at + 4));
    at += 4 + length;
  }
  Bytes index = random_bytes(4000, 6);
  index[0] = 1, index[2] = 0x03, index[3] = 0x3B;
  put32(index, 8, 100'000);  // more entries than fit: the table ends with the region

  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<FilterRegion> regions;
  };
  const std::uint64_t address = 0x401000;
  const Case cases[] = {
      {"empty file", {}, {{FilterKind::calls, 0, 100, address}}},
      {"shorter than a call", {0xE8, 0, 0, 0}, {{FilterKind::calls, 0, 4, address}}},
      {"one call", {0xE8, 1, 2, 3, 0}, {{FilterKind::calls, 0, 5, address}}},
      // E8s overlapping each other's displacements, with top bytes in and out of the near set:
      // the case that breaks a scan without the blocking.
      {"dense calls",
       random_bytes(20'011, 1, {0xE8, 0x00, 0xFF, 0x01}),
       {{FilterKind::calls, 0, 20'011, address}}},
      {"noise, regions of every kind",
       random_bytes(150'000, 2),
       {{FilterKind::calls, 100, 90'000, address},
        {FilterKind::unwind_index, 90'100, 9000, address + 90'000},
        {FilterKind::unwind_frames, 99'100, 50'000, address + 99'000}}},
      {"regions past the end", random_bytes(3000, 3), {{FilterKind::calls, 2000, 5000, address}}},
      {"region beyond the file", random_bytes(300, 4), {{FilterKind::unwind_frames, 1000, 50, address}}},
      {"tables",
       [&] {
         Bytes both = index;
         both.insert(both.end(), frames.begin(), frames.end());
         return both;
       }(),
       {{FilterKind::unwind_index, 0, 4000, 0x1000}, {FilterKind::unwind_frames, 4000, 5000, 0x2000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes filtered = c.bytes;
    filter_to_absolute(filtered, c.regions);
    Bytes back = filtered;
    filter_to_relative(back, c.regions);
    EXPECT_EQ(back, c.bytes);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{4096},
                                    std::max<std::size_t>(c.bytes.size(), 1)}) {
      EXPECT_EQ(unfiltered_in_pieces(filtered, c.regions, piece), c.bytes) << "pieces of " << piece;
    }
    // The other way round, as a hostile frame's output meets the decoder.
    Bytes relative = c.bytes;
    filter_to_relative(relative, c.regions);
    filter_to_absolute(relative, c.regions);
    EXPECT_EQ(relative, c.bytes);
  }
  // The filter did something where it should.
  Bytes filtered = cases[4].bytes;
  filter_to_absolute(filtered, cases[4].regions);
  EXPECT_NE(filtered, cases[4].bytes);
  EXPECT_TRUE(std::equal(filtered.begin(), filtered.begin() + 100, cases[4].bytes.begin()))
      << "nothing outside the regions changes";
}

TEST(DeltaFilter, HeaderRoundTripAndRefusals) {
  const DeltaHeader header{
      kDeltaFilterX86,
      {{FilterKind::calls, 64, 1000, 0x401040}, {FilterKind::unwind_index, 2000, 80, 0x402000}},
      {{FilterKind::calls, 64, 1007, 0x401040}, {FilterKind::unwind_frames, 3000, 500, 0x403000}}};
  const std::string frame = write_delta_header(header);
  const auto payload_of = [](const std::string& frame) { return Bytes(frame.begin() + 8, frame.end()); };
  ASSERT_EQ(frame.size(), 8 + 7 + 4 * kDeltaRegionBytes);
  EXPECT_EQ(get32(Bytes(frame.begin(), frame.begin() + 4), 0), kDeltaHeaderMagic);
  const auto read = read_delta_header(payload_of(frame));
  ASSERT_TRUE(read.header) << read.refusal;
  EXPECT_EQ(*read.header, header);

  const auto changed = [&](auto change) {
    DeltaHeader copy = header;
    change(copy);
    return payload_of(write_delta_header(copy));
  };
  Bytes bad_tag = payload_of(frame);
  bad_tag[0] = 'X';
  Bytes unknown_kind = payload_of(frame);
  unknown_kind[7] = 4;
  struct Case {
    const char* name;
    Bytes payload;
    const char* reason;
  };
  const Case cases[] = {
      {"empty", {}, "not one this program knows"},
      {"another tag", bad_tag, "not one this program knows"},
      {"unknown filter", changed([](DeltaHeader& h) { h.filter = 2; }), "unknown filter"},
      {"filter 0", changed([](DeltaHeader& h) { h.filter = 0; }), "unknown filter"},
      {"unknown region kind", unknown_kind, "unknown region kind"},
      {"too many regions", changed([](DeltaHeader& h) {
         h.new_regions.resize(5, {FilterKind::calls, 9000, 1, 0});
       }),
       "too many regions"},
      {"one byte short",
       [&] {
         auto p = payload_of(frame);
         p.pop_back();
         return p;
       }(),
       "wrong length"},
      {"one byte more",
       [&] {
         auto p = payload_of(frame);
         p.push_back(0);
         return p;
       }(),
       "wrong length"},
      {"out of order", changed([](DeltaHeader& h) { std::swap(h.old_regions[0], h.old_regions[1]); }),
       "out of order"},
      {"overlapping", changed([](DeltaHeader& h) { h.new_regions[1].offset = 1000; }), "out of order"},
      {"past 2^64", changed([](DeltaHeader& h) { h.new_regions[1].length = UINT64_MAX; }), "past 2^64"},
      {"table too long", changed([](DeltaHeader& h) { h.old_regions[1].length = kDeltaMaxTableRegion + 1; }),
       "too long"},
  };
  for (const auto& c : cases) {
    const auto refused = read_delta_header(c.payload);
    EXPECT_FALSE(refused.header) << c.name;
    EXPECT_NE(refused.refusal.find(c.reason), std::string::npos) << c.name << ": " << refused.refusal;
  }
  // A long call region is fine: it streams.
  EXPECT_TRUE(read_delta_header(changed([](DeltaHeader& h) {
                h.new_regions[1] = {FilterKind::calls, 3000, 1ull << 40, 0};
              })).header);
}

}  // namespace
}  // namespace quorvel::formats
