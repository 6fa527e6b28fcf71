// "resume.json" beside an interrupted download, as the next download finds it: reading never
// crashes, a record that reads never claims more bytes than its whole length, and it is written
// out in the form that reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update_flow/download/resume.hpp"

namespace uf = quorvel::update_flow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto record = uf::parse_resume_record(input);
  if (!record) return 0;
  if (record->total && *record->total < record->bytes) std::abort();
  if (record->validator.empty() ||
      (record->validator_header != "ETag" && record->validator_header != "Last-Modified"))
    std::abort();
  const auto again = uf::parse_resume_record(uf::serialize_resume_record(*record));
  // The writer replaces text that is not UTF-8, so only valid texts come back unchanged.
  if (!again) std::abort();
  if (again->bytes != record->bytes || again->total != record->total ||
      again->validator_header != record->validator_header) {
    std::abort();
  }
  return 0;
}
