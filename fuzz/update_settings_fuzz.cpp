// "update-settings.json" as found on disk: reading never crashes, a replacement endpoint list is
// never empty and holds only absolute https URLs, and filling placeholders never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/url.hpp"
#include "update_flow/check/platform_target.hpp"
#include "update_flow/check/settings.hpp"

namespace uf = quorvel::update_flow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (const auto settings = uf::parse_update_settings(input)) {
    if (const auto endpoints = uf::replacement_endpoints(*settings)) {
      if (endpoints->empty()) std::abort();
      for (const auto& endpoint : *endpoints) {
        if (!quorvel::formats::is_absolute_https_url(endpoint)) std::abort();
        (void)uf::fill_endpoint_placeholders(endpoint, {"windows", "x86_64", "msi"}, "0.2.0");
      }
    }
  }
  (void)uf::fill_endpoint_placeholders(input, {"linux", "x86_64", "appimage"}, input);
  return 0;
}
