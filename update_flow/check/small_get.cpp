/*
 * Runs a GET whose callbacks gather a small body in memory, and carries a server's validators from
 * one answer to a later request. validators_of takes them from a response head, and add_conditions
 * puts them on the next request.
 */
#include "update_flow/check/small_get.hpp"

#include <span>

namespace quorvel::update_flow {

SmallBody get_small_body(platform::HttpClient& http, const platform::HttpRequest& request,
                         std::size_t limit) {
  SmallBody answer;
  platform::HttpBodyHandler handler;
  handler.on_head = [](const platform::HttpResponseHead& head) {
    return head.status >= 200 && head.status <= 299;
  };
  handler.on_chunk = [&answer, limit](std::span<const std::uint8_t> chunk) {
    // Tested before appending, so the body never exceeds the limit. With a limit of 8192 and 8000
    // bytes held, a chunk of 192 fits, while one of 193 is dropped whole.
    if (answer.body.size() + chunk.size() > limit) {
      answer.too_large = true;
      return false;
    }
    answer.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return true;
  };
  answer.result = http.get(request, handler);
  return answer;
}

}  // namespace quorvel::update_flow

namespace quorvel::update_flow {

Validators validators_of(const platform::HttpResponseHead& head) {
  Validators validators;
  if (const auto* etag = platform::find_header(head.headers, "ETag")) validators.etag = *etag;
  if (const auto* modified = platform::find_header(head.headers, "Last-Modified"))
    validators.last_modified = *modified;
  return validators;
}

// With no validators the request stays unconditional.
void add_conditions(platform::HttpRequest& request, const Validators& validators) {
  if (validators.etag) request.headers.emplace_back("If-None-Match", *validators.etag);
  if (validators.last_modified) request.headers.emplace_back("If-Modified-Since", *validators.last_modified);
}

}  // namespace quorvel::update_flow
