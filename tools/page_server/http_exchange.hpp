// The HTTP/1.1 framing of the page server: reading one request head, writing one response.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop.hpp"

namespace quorvel::page_server {

inline constexpr std::size_t kMaxRequestHead = 64 * 1024;

struct Request {
  std::string method;
  std::string target;  // origin form "/path?query"; an absolute form is cut to its path
};

// Parses a request head (everything before the blank line); nothing when it is not HTTP/1.x.
[[nodiscard]] std::optional<Request> parse_request_head(std::string_view head);

// The page-origin URL a request target stands for.
[[nodiscard]] std::string page_url(std::string_view target);

// Status line, the answer's own headers unchanged, then the framing headers and the body.
[[nodiscard]] std::string serialize(const platform::PageResponse& response, bool include_body);

}  // namespace quorvel::page_server
