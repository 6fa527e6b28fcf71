// URL rules: which texts are absolute URLs, and which of them name an https endpoint.
#pragma once

#include <string_view>

namespace quorvel::formats {

// True when `text` parses as an absolute URL (scheme ":" ...) with the scheme "https" and a host.
[[nodiscard]] bool is_absolute_https_url(std::string_view text);

// True when `text` parses as an absolute URL of any scheme.
[[nodiscard]] bool is_absolute_url(std::string_view text);

}  // namespace quorvel::formats
