// The window of a delta frame: a zstd frame that rebuilds a new program file with the old one as
// its reference. The publisher's tool chooses the window and the update flow refuses frames that
// ask for more than the named bound, so both read the rule here.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>

namespace quorvel::formats {

// The largest window (log2 of bytes) a delta frame may ask for: 128 MiB, room for a program
// file of up to 128 MiB on either side. The decoder's buffer is at most this (less when the
// frame names its content size), on top of the old program file it reads.
inline constexpr int kDeltaWindowLogMax = 27;
// zstd's smallest window.
inline constexpr int kDeltaWindowLogMin = 10;

// The window a delta between files of these sizes needs so that every byte of the old file stays
// reachable: one more than the highest bit of the larger size (zstd's own choice for
// --patch-from); none when that passes kDeltaWindowLogMax.
[[nodiscard]] inline std::optional<int> delta_window_log(std::uint64_t old_size, std::uint64_t new_size) {
  const std::uint64_t larger = std::max<std::uint64_t>({old_size, new_size, 1});
  const int log = std::max(kDeltaWindowLogMin, static_cast<int>(std::bit_width(larger)));
  if (log > kDeltaWindowLogMax) return std::nullopt;
  return log;
}

}  // namespace quorvel::formats
