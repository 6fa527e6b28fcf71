// Pieces of the assembly whose real forms live in other modules that are not wired in yet
// (configuration record, page assets, bridge, menu, placement, geometry facility, start-up
// installation). Each is replaced by the module's own call as it lands; run.cpp calls only these.
#pragma once

#include <vector>

#include "platform/desktop.hpp"

namespace quorvel::shell::interim {

enum class StartupInstall { NothingStaged, RestartNeeded };

StartupInstall startup_installation(platform::Application& app);
platform::Status install_application_menu(platform::Application& app);
void place_and_show_main_window(platform::Application& app);
void register_window_state(platform::Application& app);
void install_page_channel(platform::ShellHooks& hooks);
platform::PageProtocolHandler page_protocol();
std::vector<platform::WindowDescription> configured_windows();

}  // namespace quorvel::shell::interim
