// The application-wide menu bar (File, Help) and the one handler for every menu choice.
#pragma once

#include <string>

#include "platform/desktop.hpp"

namespace quorvel::shell {

// Item identifiers and the events the handler broadcasts.
inline constexpr const char* kItemOpenMatter = "open-matter";
inline constexpr const char* kItemImportMatter = "import-matter";
inline constexpr const char* kItemOpenRecent = "open-recent";
inline constexpr const char* kItemExit = "exit";
inline constexpr const char* kItemCheckForUpdates = "check-for-updates";
inline constexpr const char* kItemAbout = "about";
inline constexpr const char* kEventMenuSoon = "menu-soon";
inline constexpr const char* kEventUpdateManualCheck = "update-manual-check";

// The fixed menu table: every item enabled, no accelerators.
[[nodiscard]] platform::Menu application_menu();

// Turns a menu choice into its action; unknown identifiers do nothing and no failure is reported.
void handle_menu_choice(platform::Application& app, const std::string& item_id);

// Installs the menu for every window without a menu of its own and registers the handler.
platform::Status install_application_menu(platform::Application& app);

}  // namespace quorvel::shell
