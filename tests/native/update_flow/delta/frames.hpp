// Handcrafted zstd frames for the delta tests: the bytes given as raw blocks under a frame header
// that asks for any window, which the zstd tool would never write for a small file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "formats/delta_filter.hpp"

namespace quorvel::test {

// `bytes` with the filter applied to `regions`, as the publisher's tool diffs a program file.
inline std::string filtered(std::string bytes, const std::vector<formats::FilterRegion>& regions) {
  formats::filter_to_absolute(
      std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()), regions);
  return bytes;
}

// Code-like bytes: `noise` with a near call every 16 bytes to one of 64 functions at fixed
// addresses (the file loaded at 0). With `moved` bytes inserted at `at` (a multiple of 16), the
// calls after it keep their targets and so change their displacements, as when a line of code is
// added.
inline std::string code_with_calls(const std::string& noise, std::size_t at = 0, std::size_t moved = 0) {
  const auto place = [](std::string& code, std::size_t where, std::size_t call) {
    const std::int64_t target = static_cast<std::int64_t>((call / 16) % 64) * 0x1000 + 0x200000;
    const auto displacement = static_cast<std::uint32_t>(target - static_cast<std::int64_t>(where + 5));
    code[where] = static_cast<char>(0xE8);
    for (int i = 0; i < 4; ++i) code[where + 1 + i] = static_cast<char>(displacement >> (8 * i));
  };
  std::string code = noise;
  for (std::size_t call = 0; call + 5 <= noise.size(); call += 16) place(code, call, call);
  if (moved == 0) return code;
  code = code.substr(0, at) + std::string(moved, '\x90') + code.substr(at);
  for (std::size_t call = at; call + 5 <= noise.size(); call += 16) place(code, call + moved, call);
  return code;
}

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
