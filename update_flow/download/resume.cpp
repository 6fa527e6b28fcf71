/*
 * Writes the record of an interrupted download as JSON and reads it back, giving no record instead
 * of throwing when the text does not fit.
 */
#include "update_flow/download/resume.hpp"

#include <nlohmann/json.hpp>

namespace quorvel::update_flow {

std::string serialize_resume_record(const ResumeRecord& record) {
  nlohmann::ordered_json json;
  json["url"] = record.url;
  json["version"] = record.version;
  json["validator_header"] = record.validator_header;
  json["validator"] = record.validator;
  json["bytes"] = record.bytes;
  if (record.total) json["total"] = *record.total;
  // Invalid UTF-8 is replaced here; the default handler would throw.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<ResumeRecord> parse_resume_record(std::string_view text) {
  // With exceptions switched off, malformed text comes back as a discarded value, which the next
  // line tests.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const auto text_of = [&](const char* key) -> std::optional<std::string> {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto url = text_of("url");
  const auto version = text_of("version");
  const auto header = text_of("validator_header");
  const auto validator = text_of("validator");
  // The unsigned test below accepts 5 but neither -5 nor 5.0.
  const auto bytes = json.find("bytes");
  if (!url || !version || !header || !validator || (*header != "ETag" && *header != "Last-Modified") ||
      validator->empty() || bytes == json.end() || !bytes->is_number_unsigned()) {
    return std::nullopt;
  }
  ResumeRecord record{*url, *version, *header, *validator, bytes->get<std::uint64_t>(), std::nullopt};
  // A missing total leaves the field empty, but one that is present and wrong, null included,
  // rejects the whole record. With 500 bytes, a total of 500 passes and 499 does not.
  if (const auto total = json.find("total"); total != json.end()) {
    // A length the bytes already pass cannot be the package's: the record describes nothing real.
    if (!total->is_number_unsigned() || total->get<std::uint64_t>() < record.bytes) return std::nullopt;
    record.total = total->get<std::uint64_t>();
  }
  return record;
}

}  // namespace quorvel::update_flow
