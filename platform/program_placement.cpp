#include "platform/program_placement.hpp"

#include <functional>

namespace quorvel::platform {

bool file_list_names(std::string_view list, std::string_view file) {
  if (file.empty()) return false;
  // Every place the name occurs, kept when it is a whole line. A skipping search: a system's lists
  // run to megabytes, and a search that stops at each '/' (the name's first character) stops
  // several times on every line.
  const std::boyer_moore_horspool_searcher search(file.begin(), file.end());
  for (auto from = list.begin();;) {
    const auto [at, end] = search(from, list.end());
    if (at == list.end()) return false;
    if ((at == list.begin() || at[-1] == '\n') && (end == list.end() || *end == '\n')) return true;
    from = at + 1;
  }
}

}  // namespace quorvel::platform
