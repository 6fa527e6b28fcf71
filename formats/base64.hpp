// Standard Base64 (alphabet A-Z a-z 0-9 + /, "=" padding) read strictly: the padding must be
// exactly what the length requires, no bits may be left over, and nothing else may appear.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "update_flow/bytes.hpp"

namespace quorvel::update_flow {

[[nodiscard]] std::optional<Bytes> decode_base64(std::string_view text);
[[nodiscard]] std::string encode_base64(ByteView bytes);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
[[nodiscard]] bool is_utf8(ByteView bytes);

}  // namespace quorvel::update_flow
