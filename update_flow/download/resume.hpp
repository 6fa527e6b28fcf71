// "resume.json" beside the bytes of an interrupted download: what identifies those bytes, so that
// the next download of the same offer asks only for the rest and can tell whether an answer
// continues them. Read from disk, so any text gets a defined outcome: a record, or none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::update_flow {

// The request the bytes answered, the validator the server gave them ("ETag" or "Last-Modified"
// with its value), how many of them are on stable storage, and the whole package's length when
// the first answer named it. A record written before the length was kept has none: the length of
// a later answer is then not compared with anything.
struct ResumeRecord {
  std::string url;
  std::string version;
  std::string validator_header;
  std::string validator;
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> total;
  friend bool operator==(const ResumeRecord&, const ResumeRecord&) = default;
};

// One JSON object; "total" only when it is known.
[[nodiscard]] std::string serialize_resume_record(const ResumeRecord& record);

// None unless the text is a JSON object with string "url", "version", "validator_header" (one of
// the two names) and a non-empty "validator", an unsigned "bytes" and, when present, an unsigned
// "total" not below "bytes". Other members are ignored.
[[nodiscard]] std::optional<ResumeRecord> parse_resume_record(std::string_view text);

}  // namespace quorvel::update_flow
