// Request URLs into the page protocol: every input is answered (200 or 500), always with the
// page origin's Access-Control-Allow-Origin header, and never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/config.hpp"
#include "hosting/asset_table.hpp"
#include "hosting/page_protocol.hpp"

namespace {

void check(const quorvel::platform::PageResponse& response) {
  if (response.status != 200 && response.status != 500) std::abort();
  if (response.headers.empty() || response.headers[0].first != "Access-Control-Allow-Origin" ||
      response.headers[0].second != "quorvel://localhost") {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto record = quorvel::config::build_record();
  if (!record) std::abort();
  static const quorvel::hosting::PageProtocol protocol(quorvel::hosting::embedded_assets(),
                                                       record.value().policy);
  const std::string input(reinterpret_cast<const char*>(data), size);
  // As a whole URL, and as a path on the page origin.
  check(protocol.answer(input));
  check(protocol.answer("quorvel://localhost/" + input));
  return 0;
}
