// Release manifests as an update server could send them: reading never crashes, a version that
// reads back writes out to the same version, and a chosen entry always has an absolute URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "formats/semver.hpp"
#include "formats/url.hpp"
#include "update_flow/check/manifest.hpp"
#include "update_flow/check/platform_target.hpp"
#include "update_flow/check/settings.hpp"

namespace fm = quorvel::formats;
namespace uf = quorvel::update_flow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  // The input as a version text: what parses writes back unchanged and equals itself.
  if (const auto version = fm::parse_version(input)) {
    if (fm::to_string(*version) != input) std::abort();
    if (fm::compare_versions(*version, *version) != 0) std::abort();
  }
  (void)uf::is_rfc3339_date_time(input);

  const auto read = uf::parse_manifest(input);
  if (const auto* manifest = std::get_if<uf::ReleaseManifest>(&read)) {
    const auto text = fm::to_string(manifest->version);
    const auto again = fm::parse_version(text);
    if (!again || fm::compare_versions(*again, manifest->version) != 0) std::abort();
    for (const auto& target :
         {uf::PlatformTarget{"windows", "x86_64", "msi"}, uf::PlatformTarget{"linux", "x86_64", "unknown"}}) {
      if (const auto entry = uf::choose_entry(*manifest, uf::platform_keys(target))) {
        if (!fm::is_absolute_url(entry->url)) std::abort();
      }
    }
  }
  return 0;
}
