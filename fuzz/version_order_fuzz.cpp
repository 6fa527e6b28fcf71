// Two version texts, as a manifest and a running program (or a staged record and the running
// program) give them: whichever order they come in, the two comparisons agree with each other.
// The input is split at its first NUL byte into the two texts.
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/semver.hpp"
#include "formats/version_numbers.hpp"
#include "formats/version_order.hpp"
#include "two_texts.hpp"

namespace uf = quorvel::formats;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [input, a, b] = split_at_nul(data, size);
  (void)input;

  // Semantic versions (the update check): a total order, the same read both ways round.
  const auto va = uf::parse_version(a);
  const auto vb = uf::parse_version(b);
  if (va && vb) {
    const auto ab = uf::compare_versions(*va, *vb);
    const auto ba = uf::compare_versions(*vb, *va);
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
    if (uf::is_newer(*va, *vb) && uf::is_newer(*vb, *va)) std::abort();
    if (uf::is_newer(*va, *vb) != (ab > 0)) std::abort();
  }

  // The start-up installation's order: never both ways newer, never newer than itself, and the
  // check's order wherever both texts are semantic versions.
  if (uf::staged_version_is_newer(a, b) && uf::staged_version_is_newer(b, a)) std::abort();
  if (uf::staged_version_is_newer(a, a)) std::abort();
  if (va && vb && uf::staged_version_is_newer(a, b) != uf::is_newer(*va, *vb)) std::abort();

  // Numeric versions (texts that are not both semantic): antisymmetric, never newer than itself.
  const int ab = uf::compare_version_numbers(a, b);
  const int ba = uf::compare_version_numbers(b, a);
  if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
  if (uf::is_newer_version(a, b) && uf::is_newer_version(b, a)) std::abort();
  if (uf::is_newer_version(a, a)) std::abort();
  return 0;
}
