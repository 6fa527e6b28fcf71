/*
 * Decides whether a window may call a command by finding the command's entry and then searching
 * its label list; a missing command or label means no. For example, listen is refused to the about
 * window, while close_window is allowed there.
 */
#include "config/access_table.hpp"

#include <algorithm>

#include "config/names.hpp"

namespace quorvel::config {

bool AccessTable::allows(std::string_view command, std::string_view window_label) const {
  // The map's std::less<> comparator lets find take the string_view without building a
  // std::string.
  const auto entry = entries_.find(command);
  if (entry == entries_.end()) return false;
  return std::find(entry->second.begin(), entry->second.end(), window_label) != entry->second.end();
}

AccessTable program_access_table() {
  const std::vector<std::string> main_and_updates{std::string(kMainWindow), std::string(kUpdatesWindow)};
  const std::vector<std::string> about_and_updates{std::string(kAboutWindow), std::string(kUpdatesWindow)};
  std::map<std::string, std::vector<std::string>, std::less<>> entries;
  for (auto command :
       {kCheckForUpdate, kDownloadUpdate, kInstallUpdate, kEmit, kEmitTo, kListen, kUnlisten, kRestart}) {
    entries.emplace(std::string(command), main_and_updates);
  }
  entries.emplace(std::string(kCloseWindow), about_and_updates);
  return AccessTable(std::move(entries));
}

}  // namespace quorvel::config
