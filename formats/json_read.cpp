#include "formats/json_read.hpp"

#include <set>
#include <string>
#include <vector>

namespace quorvel::formats {

std::optional<ParsedJson> parse_json_noting_duplicates(std::string_view text) {
  // One key set per open object; an array in between opens no set, so nesting depth and the
  // stack need not line up, only object starts and ends.
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  bool duplicate_top_level = false;
  const nlohmann::json::parser_callback_t watch = [&](int depth, nlohmann::json::parse_event_t event,
                                                      nlohmann::json& parsed) {
    switch (event) {
      case nlohmann::json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case nlohmann::json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) {
          duplicate = true;
          if (depth == 1) duplicate_top_level = true;
        }
        break;
      case nlohmann::json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  auto value = nlohmann::json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return ParsedJson{std::move(value), duplicate, duplicate_top_level};
}

std::optional<nlohmann::json> parse_strict_json(std::string_view text) {
  auto parsed = parse_json_noting_duplicates(text);
  if (!parsed || parsed->duplicate_key) return std::nullopt;
  return std::move(parsed->value);
}

}  // namespace quorvel::formats
