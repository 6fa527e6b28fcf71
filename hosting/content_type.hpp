// The Content-Type of a page-origin answer, decided from the requested path and the body.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::hosting {

// Text kinds by extension first, then the body's leading bytes, then the remaining extensions;
// anything else is "text/html".
[[nodiscard]] std::string content_type(std::string_view requested_path, std::string_view body);

// The type recognised from the body's leading bytes, if any.
[[nodiscard]] std::optional<std::string_view> sniff_content_type(std::string_view body);

}  // namespace quorvel::hosting
