// JSON read strictly, as the update flow's outside inputs require: one value, nothing but white
// space after it, valid UTF-8 in strings, and a note of any object that names a key twice.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvel::update_flow {

struct ParsedJson {
  nlohmann::json value;
  bool duplicate_key = false;  // some object, at any depth, repeats a key (the last one is kept)
};

// std::nullopt when the text is not exactly one JSON value.
[[nodiscard]] std::optional<ParsedJson> parse_json_noting_duplicates(std::string_view text);

// std::nullopt also when a key repeats.
[[nodiscard]] std::optional<nlohmann::json> parse_strict_json(std::string_view text);

}  // namespace quorvel::update_flow
