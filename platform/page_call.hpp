// The answer to one page call, as every layer that answers one hands it on: the bridge, the
// update flow's commands, and the backend that resolves the page's promise.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "platform/result.hpp"

namespace quorvel::platform {

// Outcome of a page call: a JSON text (the result) or a rejection text.
struct CallOutcome {
  bool ok = false;
  std::string json_or_error;
  static CallOutcome resolved(std::string json) { return {true, std::move(json)}; }
  static CallOutcome rejected(std::string text) { return {false, std::move(text)}; }
};

// Delivers the outcome of one page call; callable from any thread, exactly once.
using CallReply = std::function<void(CallOutcome)>;

}  // namespace quorvel::platform
