// The resolved access table of the program, for the bridge tests until the configuration record
// provides it.
#pragma once

#include <map>
#include <set>
#include <string>

#include "bridge/bridge.hpp"

namespace quorvel::bridge::testing {

inline AccessCheck program_access() {
  static const std::map<std::string, std::set<std::string>> table = {
      {"check_for_update", {"main", "updates"}}, {"download_update", {"main", "updates"}},
      {"install_update", {"main", "updates"}},   {"listen", {"main", "updates"}},
      {"unlisten", {"main", "updates"}},         {"emit", {"main", "updates"}},
      {"emit_to", {"main", "updates"}},          {"restart", {"main", "updates"}},
      {"close_window", {"about", "updates"}},
  };
  return [](const std::string& command, const std::string& label) {
    auto it = table.find(command);
    return it != table.end() && it->second.count(label) > 0;
  };
}

}  // namespace quorvel::bridge::testing
