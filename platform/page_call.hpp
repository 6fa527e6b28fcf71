// The answer to one page call, as every layer that answers one hands it on: the bridge, the
// update flow's commands, and the backend that resolves the page's promise.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "platform/result.hpp"

namespace quorvel::platform {

// Why a page call was refused or failed; the page's promise is rejected with this text.
struct CallRejection {
  std::string text;
};

// Outcome of a page call: a JSON text (the result), or a rejection.
class CallOutcome : public Result<std::string, CallRejection> {
 public:
  using Result::Result;
  static CallOutcome resolved(std::string json) { return CallOutcome(std::move(json)); }
  static CallOutcome rejected(std::string text) { return CallOutcome(CallRejection{std::move(text)}); }
  // The answer's body as the page receives it: the JSON text, or the rejection text.
  [[nodiscard]] const std::string& text() const { return ok() ? value() : error().text; }
};

// Delivers the outcome of one page call; callable from any thread, exactly once.
using CallReply = std::function<void(CallOutcome)>;

}  // namespace quorvel::platform
