// Whether a staged package is newer than the running program: the same release order as the
// update check wherever both texts are semantic versions, so that the two never disagree about
// a pre-release ("1.0.0" is newer than "1.0.0-rc.1", "0.3.0-rc.1" is not newer than "0.3.0").
#pragma once

#include <string_view>

namespace quorvel::formats {

// Both texts are trimmed and lose every leading "v" first. When both then read as semantic
// versions, semantic-version precedence decides; otherwise the number lists do (version_numbers).
// True only when `staged` is strictly greater.
[[nodiscard]] bool staged_version_is_newer(std::string_view staged, std::string_view running);

}  // namespace quorvel::formats
