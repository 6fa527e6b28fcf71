// Bytes that do not compress on their own, from a seed: a delta made against them is small only
// through its reference, and two seeds share nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel::test {

inline std::string noise(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (auto& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

}  // namespace quorvel::test
