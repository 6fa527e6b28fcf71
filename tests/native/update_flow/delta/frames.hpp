// Handcrafted zstd frames for the delta tests: the bytes given as raw blocks under a frame header
// that asks for any window, which the zstd tool would never write for a small file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace quorvel::test {

// Magic number, a header with neither content size nor checksum nor dictionary, the window
// descriptor for 2^window_log bytes, then raw blocks of at most 128 KiB.
inline std::string raw_frame(const std::string& content, int window_log) {
  std::string frame("\x28\xb5\x2f\xfd", 4);
  frame += '\0';
  frame += static_cast<char>((window_log - 10) << 3);
  constexpr std::size_t kMaxBlock = 128 * 1024;
  std::size_t at = 0;
  do {
    const std::size_t size = std::min(kMaxBlock, content.size() - at);
    const bool last = at + size == content.size();
    const std::uint32_t header = static_cast<std::uint32_t>(size << 3) | (last ? 1u : 0u);
    frame += static_cast<char>(header & 0xff);
    frame += static_cast<char>((header >> 8) & 0xff);
    frame += static_cast<char>((header >> 16) & 0xff);
    frame += content.substr(at, size);
    at += size;
  } while (at < content.size());
  return frame;
}

}  // namespace quorvel::test
