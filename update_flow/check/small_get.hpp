// A GET whose whole body is small text kept in memory (the manifest, its signature): the body is
// collected only for a success status and the transfer stops as soon as it passes `limit`.
#pragma once

#include <cstddef>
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

}  // namespace quorvel::update_flow
