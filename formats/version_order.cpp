/*
 * Picks one ordering for both versions: a single text that fails to parse moves the pair to the
 * number lists.
 */
#include "formats/version_order.hpp"

#include "formats/semver.hpp"
#include "formats/trusted_comment.hpp"
#include "formats/version_numbers.hpp"

namespace quorvel::formats {

bool staged_version_is_newer(std::string_view staged, std::string_view running) {
  const auto staged_semver = parse_version(normalise_signed_version(staged));
  const auto running_semver = parse_version(normalise_signed_version(running));
  if (staged_semver && running_semver) return is_newer(*staged_semver, *running_semver);
  // The raw texts suffice: version_numbers trims and strips them itself.
  return is_newer_version(staged, running);
}

}  // namespace quorvel::formats
