// Pieces of the assembly whose real forms live in modules that are not wired in yet (bridge,
// start-up installation). Each is replaced by the module's own call as it lands.
#pragma once

#include <vector>

#include "platform/desktop.hpp"

namespace quorvel::shell::interim {

enum class StartupInstall { NothingStaged, RestartNeeded };

StartupInstall startup_installation(platform::Application& app);
void install_page_channel(platform::ShellHooks& hooks);

}  // namespace quorvel::shell::interim
