// Standard Base64 (alphabet A-Z a-z 0-9 + /, "=" padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "formats/bytes.hpp"

namespace quorvel::formats {

// Read strictly: the padding must be exactly what the length requires, no bits may be left over,
// and nothing else may appear.
[[nodiscard]] std::optional<Bytes> decode_base64(std::string_view text);

// The form a build setting may take: read as decode_base64 reads it, except that the "=" padding
// may also be left out entirely. Padding that is there must be exactly right: "QQ=" and "QQ==="
// are refused like any other malformed text.
[[nodiscard]] std::optional<Bytes> decode_base64_padding_optional(std::string_view text);

[[nodiscard]] std::string encode_base64(ByteView bytes);

}  // namespace quorvel::formats
