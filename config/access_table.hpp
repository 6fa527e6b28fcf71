// The access table: for each command of the page channel, the windows whose pages may call it.
// The bridge asks it for every call, after the call's origin was found to be the program's own.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::config {

// For each command, the window labels from which a page of the program's own page origin may call
// it. A command that is not listed may be called from nowhere.
class AccessTable {
 public:
  AccessTable() = default;
  explicit AccessTable(std::map<std::string, std::vector<std::string>, std::less<>> entries)
      : entries_(std::move(entries)) {}

  [[nodiscard]] bool allows(std::string_view command, std::string_view window_label) const;
  [[nodiscard]] const std::map<std::string, std::vector<std::string>, std::less<>>& entries() const {
    return entries_;
  }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> entries_;
};

// This program's table: the update commands and the event and restart operations from the main and
// updates windows, closing a window from the about and updates windows.
[[nodiscard]] AccessTable program_access_table();

}  // namespace quorvel::config
