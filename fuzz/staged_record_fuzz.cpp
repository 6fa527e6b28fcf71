// "meta.json" in the staged-update directory, as a later start finds it: reading never crashes,
// and a record that reads back is written out in the form that reads back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update_flow/download/staged_store.hpp"

namespace uf = quorvel::update_flow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (const auto record = uf::parse_record(input)) {
    const std::string written = uf::serialize_record(*record);
    const auto again = uf::parse_record(written);
    if (!again || again->version != record->version || again->notes != record->notes ||
        again->signature != record->signature) {
      std::abort();
    }
  }
  return 0;
}
