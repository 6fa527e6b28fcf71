#include "platform/program_placement.hpp"

namespace quorvel::platform {

bool file_list_names(std::string_view list, std::string_view file) {
  if (file.empty()) return false;
  // Every place the name occurs, kept when it is a whole line: one search over the list instead
  // of a comparison per line (a system's lists run to tens of megabytes).
  for (auto at = list.find(file); at != std::string_view::npos; at = list.find(file, at + 1)) {
    const auto end = at + file.size();
    if ((at == 0 || list[at - 1] == '\n') && (end == list.size() || list[end] == '\n')) return true;
  }
  return false;
}

}  // namespace quorvel::platform
