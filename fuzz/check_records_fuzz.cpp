// What the check reads from the data folder and from a server's answer besides the manifest: the
// kept manifest record, a Retry-After value, and a manifest's rollout. Reading never crashes; a
// kept record writes out to the same record; a pause never lies in the past or beyond its cap; a
// rollout's share stays within 0 to 100 at any time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "update_flow/check/check_pause.hpp"
#include "update_flow/check/kept_manifest.hpp"
#include "update_flow/check/manifest.hpp"
#include "update_flow/check/rollout.hpp"

namespace uf = quorvel::update_flow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  if (const auto kept = uf::parse_kept_manifest(input)) {
    const auto again = uf::parse_kept_manifest(uf::kept_manifest_text(*kept));
    // The writer replaces header texts that are not UTF-8; the bytes themselves always come back.
    if (!again || again->manifest != kept->manifest || again->signature != kept->signature) std::abort();
  }

  const std::int64_t now = 1'800'000'000;
  if (const auto until = uf::retry_after_until(input, now)) {
    if (*until <= now || *until > now + uf::kMaxCheckPause.count()) std::abort();
  }

  const auto read = uf::parse_manifest(input);
  if (const auto* manifest = std::get_if<uf::ReleaseManifest>(&read); manifest && manifest->rollout) {
    for (const std::int64_t at : {std::int64_t{0}, now, std::int64_t{4'000'000'000}}) {
      const double share = uf::rollout_share(*manifest->rollout, at);
      if (!(share >= 0 && share <= 100)) std::abort();
    }
  }
  return 0;
}
