// The Content-Range header of a 206 answer that carries one byte range: "bytes FIRST-LAST/TOTAL",
// or "bytes FIRST-LAST/*" when the server does not know the whole length. Pure text in, numbers
// out; whether the range is the one asked for is the caller's question.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::formats {

// Longer texts are refused unread: three 20-digit numbers and the unit fit many times over.
inline constexpr std::size_t kMaxContentRangeLength = 128;

struct ContentRange {
  std::uint64_t first = 0;             // offset of the first byte sent
  std::uint64_t last = 0;              // offset of the last byte sent (inclusive), >= first
  std::optional<std::uint64_t> total;  // the whole representation's length, > last; none for "*"

  [[nodiscard]] std::uint64_t length() const { return last - first + 1; }
  friend bool operator==(const ContentRange&, const ContentRange&) = default;
};

// Reads the header's value (spaces and tabs at either end ignored, the unit "bytes" in any case).
// Refused: another unit, the unsatisfied form "bytes */TOTAL", several ranges, signs, spaces inside
// the numbers, numbers past 64 bits, LAST before FIRST, and a TOTAL that does not lie past LAST.
[[nodiscard]] std::optional<ContentRange> parse_content_range(std::string_view text);

}  // namespace quorvel::formats
