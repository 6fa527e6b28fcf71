// The rule every event name follows, checked by the shell before a subscription is made or an
// event is sent.
#pragma once

#include <string_view>

namespace quorvel::bridge {

// Letters, digits, '-', '/', ':' and '_' only (ASCII); the empty name is refused too.
[[nodiscard]] bool is_valid_event_name(std::string_view name);

}  // namespace quorvel::bridge
