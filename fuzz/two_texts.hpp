// Fuzz inputs that carry two texts: split at the first NUL byte; without one, the second is empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct TwoTexts {
  std::string_view whole, first, second;
};

inline TwoTexts split_at_nul(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  return {input, input.substr(0, cut),
          cut == std::string_view::npos ? std::string_view{} : input.substr(cut + 1)};
}
