// From a request URL on the page origin to the asset key it names.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::hosting {

// The requested path of a URL: query and fragment cut, origin removed (a URL not on the page
// origin leaves an empty path), one trailing "/" removed, percent-decoded, an empty path made
// "index.html", one leading "/" removed.
[[nodiscard]] std::string requested_path(std::string_view url);

// The asset key of a requested path: "/" and "\" both separate, empty and "." segments are
// dropped, ".." segments kept as they are, joined behind a leading "/".
[[nodiscard]] std::string asset_key(std::string_view requested);

// Percent-decodes; a "%" not followed by two hexadecimal digits stays as it is.
[[nodiscard]] std::string percent_decode(std::string_view text);

}  // namespace quorvel::hosting
