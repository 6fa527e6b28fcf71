/*
 * Turns a request line into a method and target, the target into a page-origin URL, and the page's
 * answer into response text. The server calls the three functions in that order for each
 * connection, and no state is kept between calls. Request headers after the first line are not
 * looked at.
 */
#include "tools/page_server/http_exchange.hpp"

#include "config/origins.hpp"

namespace quorvel::page_server {
namespace {

std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    default:
      // Any other status still gets a phrase, and the number carries the meaning.
      return "Status";
  }
}

}  // namespace

std::optional<Request> parse_request_head(std::string_view head) {
  const size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const size_t first = line.find(' ');
  const size_t last = line.rfind(' ');
  // Two different spaces are needed: "GET /a HTTP/1.1" splits at 3 and 6, while "GET /a" has only
  // one and is refused.
  if (first == std::string_view::npos || last == first) return std::nullopt;
  const std::string_view version = line.substr(last + 1);
  if (!version.starts_with("HTTP/1.")) return std::nullopt;
  Request request{std::string(line.substr(0, first)), std::string(line.substr(first + 1, last - first - 1))};
  if (request.method.empty() || request.target.empty() || request.target.find(' ') != std::string::npos) {
    return std::nullopt;
  }
  // Absolute form (as sent to a proxy): keep the path and what follows it.
  if (const size_t scheme = request.target.find("://");
      scheme != std::string::npos && request.target[0] != '/') {
    const size_t path = request.target.find('/', scheme + 3);
    request.target = path == std::string::npos ? "/" : request.target.substr(path);
  }
  return request;
}

std::string page_url(std::string_view target) {
  std::string url(config::kPageOrigin);
  if (!target.starts_with("/")) url += '/';
  url += target;
  return url;
}

std::string serialize(const platform::PageResponse& response, bool include_body) {
  std::string out =
      "HTTP/1.1 " + std::to_string(response.status) + " " + std::string(reason(response.status)) + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  // Counts the body even when it is left out, so HEAD reports the length GET would send.
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (include_body) out += response.body;
  return out;
}

}  // namespace quorvel::page_server
