// JSON read strictly, as outside inputs require: one value, nothing but white space after it,
// valid UTF-8 in strings, and a note of any object that names a key twice. The one reading of
// JSON files and answers that must not repeat a key: the release manifest, the update settings,
// the trust record and the staged record.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvel::formats {

struct ParsedJson {
  nlohmann::json value;
  bool duplicate_key = false;            // some object, at any depth, repeats a key (the last one is kept)
  bool duplicate_top_level_key = false;  // the outermost object itself repeats a key
};

// std::nullopt when the text is not exactly one JSON value.
[[nodiscard]] std::optional<ParsedJson> parse_json_noting_duplicates(std::string_view text);

// std::nullopt also when a key repeats.
[[nodiscard]] std::optional<nlohmann::json> parse_strict_json(std::string_view text);

}  // namespace quorvel::formats
