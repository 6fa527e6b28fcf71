// Where the program file lies and whom it belongs to: the facts that decide whether the program
// updates itself or a package manager of the system does.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace quorvel::platform {

struct ProgramPlacement {
  // The names of the program file: its real path (links resolved) and, when it lies inside the
  // installation root dpkg is pointed at (the DPKG_ROOT variable, as for `dpkg --root`), its path
  // inside that root, which is the name the package database uses.
  std::vector<std::filesystem::path> names;
  // The system's package database (dpkg's file lists) names one of those names.
  bool listed_by_package_manager = false;
  // The file belongs to the user running the program, and that user is not the administrator.
  bool owned_by_user = false;
};

// Looks at the program file (the path the running program knows itself by). Fails only when the
// file cannot be examined at all.
[[nodiscard]] Result<ProgramPlacement> probe_program_placement(const std::filesystem::path& program);

// Whether a package's file list (one absolute path per line, as dpkg keeps it in
// "<package>.list") names `file`.
[[nodiscard]] bool file_list_names(std::string_view list, std::string_view file);

}  // namespace quorvel::platform
