/*
 * Serialises JSON compactly, replacing invalid UTF-8 with U+FFFD where dump would by default throw
 * an exception.
 */
#include "formats/json_text.hpp"

#include <nlohmann/json.hpp>

namespace quorvel::formats {

std::string quote_json(std::string_view text) {
  return json_text(nlohmann::json(text));
}

std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quorvel::formats
