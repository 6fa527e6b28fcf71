// JSON text as this program writes it: compact, and bytes that are not UTF-8 become U+FFFD
// instead of failing the whole text.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quorvel::formats {

// A JSON string literal of `text`; also a valid script literal.
[[nodiscard]] std::string quote_json(std::string_view text);

// The compact text of a JSON value.
[[nodiscard]] std::string json_text(const nlohmann::json& value);

}  // namespace quorvel::formats
