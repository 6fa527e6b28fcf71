// UTF-8 as Unicode defines it: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <string>
#include <string_view>

#include "formats/bytes.hpp"

namespace quorvel::formats {

[[nodiscard]] bool is_utf8(std::string_view bytes);
[[nodiscard]] inline bool is_utf8(ByteView bytes) {
  return is_utf8(text_of(bytes));
}

// Replaces every ill-formed sequence with U+FFFD (one per maximal ill-formed subpart).
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

}  // namespace quorvel::formats
