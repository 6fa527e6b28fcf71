#include "platform/program_placement.hpp"

namespace quorvel::platform {

bool file_list_names(std::string_view list, std::string_view file) {
  if (file.empty()) return false;
  while (!list.empty()) {
    const auto end = list.find('\n');
    const auto line = list.substr(0, end);
    if (line == file) return true;
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace quorvel::platform
