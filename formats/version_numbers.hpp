// Versions as lists of numbers: the start-up step's order for texts that are not semantic
// versions (version_order.hpp). "1.2" equals "v1.2.0", "1.2.3rc1" equals "1.2.3".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvel::formats {

// Trims white space, removes every leading "v", splits at ".", "-" and "+", and takes each
// piece's leading decimal digits as a number (0 when there are none or they overflow 64 bits).
[[nodiscard]] std::vector<std::uint64_t> version_numbers(std::string_view version);

// Element by element, a list that ran out counting as 0.
[[nodiscard]] int compare_version_numbers(std::string_view a, std::string_view b);

[[nodiscard]] inline bool is_newer_version(std::string_view staged, std::string_view running) {
  return compare_version_numbers(staged, running) > 0;
}

}  // namespace quorvel::formats
