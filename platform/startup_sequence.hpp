// The start of every backend's event loop, in one place: the hooks' before_windows, then each
// configured window in order, then the setup step. The first failure ends the sequence; an
// exception thrown by any hook (an observer of window creation, say) is that failure too, so it
// never unwinds into the toolkit's loop.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace quorvel::platform {

// std::nullopt when every step succeeded; otherwise the text of the setup failure.
[[nodiscard]] std::optional<std::string> run_startup_sequence(Application& app,
                                                              const std::vector<WindowDescription>& windows,
                                                              const ShellHooks& hooks);

}  // namespace quorvel::platform
