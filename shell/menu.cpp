/*
 * Builds the menu as plain data and turns a chosen item's identifier into a broadcast, a secondary
 * window or the end of the program. The identifiers tie the two halves together: an item added to
 * the table without a branch in the handler can be chosen but does nothing. Installation sets the
 * menu first and registers the handler only when that succeeded.
 */
#include "shell/menu.hpp"

#include "shell/aux_windows.hpp"

namespace quorvel::shell {

namespace {

platform::MenuItem command(const char* id, const char* text) {
  return {platform::MenuItem::Kind::Command, id, text, true};
}
platform::MenuItem separator() {
  return {platform::MenuItem::Kind::Separator, "", "", true};
}

// Both broadcasts carry this same text, so the event name alone tells a listener what happened.
constexpr const char* kNullPayload = "null";

}  // namespace

platform::Menu application_menu() {
  platform::Menu menu;
  menu.submenus.push_back({"file",
                           "File",
                           true,
                           {command(kItemOpenMatter, "Open Matter from Folder\u2026"),
                            command(kItemImportMatter, "Import Matter\u2026 (coming soon)"),
                            command(kItemOpenRecent, "Open Recent\u2026 (coming soon)"), separator(),
                            command(kItemExit, "Exit")}});
  menu.submenus.push_back({"help",
                           "Help",
                           true,
                           {command(kItemCheckForUpdates, "Check for Updates\u2026"), separator(),
                            command(kItemAbout, "About")}});
  return menu;
}

void handle_menu_choice(platform::Application& app, const std::string& item_id) {
  // These three share one event that does not name the item, so a listener cannot tell them apart.
  if (item_id == kItemOpenMatter || item_id == kItemImportMatter || item_id == kItemOpenRecent) {
    (void)app.emit(kEventMenuSoon, kNullPayload);
  } else if (item_id == kItemCheckForUpdates) {
    // The broadcast follows the window step whatever its outcome; a window created just now has
    // not loaded its page yet and runs its own first check.
    (void)open_or_focus(app, updates_window_description());
    (void)app.emit(kEventUpdateManualCheck, kNullPayload);
  } else if (item_id == kItemAbout) {
    (void)open_or_focus(app, about_window_description());
  } else if (item_id == kItemExit) {
    app.request_exit(0);
  }
}

platform::Status install_application_menu(platform::Application& app) {
  if (auto installed = app.set_application_menu(application_menu()); !installed) return installed;
  // The handler keeps a reference, so `app` must outlive the registration.
  app.on_menu_event([&app](const std::string& item_id) { handle_menu_choice(app, item_id); });
  return platform::ok_status();
}

}  // namespace quorvel::shell
