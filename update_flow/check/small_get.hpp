// A GET whose whole body is small text kept in memory (the manifest, its signature): the body is
// collected only for a success status and the transfer stops as soon as it passes `limit`. Also the
// validators that make such a GET conditional, so that an unchanged file costs a 304 and no body.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/http.hpp"

namespace quorvel::update_flow {

struct SmallBody {
  platform::HttpResult result;  // head and failure as the client reported them
  std::string body;             // what arrived of a 2xx answer
  bool too_large = false;       // the body passed the limit and the transfer was stopped
};

[[nodiscard]] SmallBody get_small_body(platform::HttpClient& http, const platform::HttpRequest& request,
                                       std::size_t limit);

// What a server said identifies the version of a file it answered (ETag, Last-Modified).
struct Validators {
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  [[nodiscard]] bool any() const { return etag || last_modified; }
  bool operator==(const Validators&) const = default;
};

// The validators of an answer's head; none when it sent neither header.
[[nodiscard]] Validators validators_of(const platform::HttpResponseHead& head);

// Adds If-None-Match / If-Modified-Since for the validators given. Nothing else changes in the
// request: no query and no cache directive, so that a cache in between may answer it.
void add_conditions(platform::HttpRequest& request, const Validators& validators);

}  // namespace quorvel::update_flow
