// Who updates this copy of the program: the program itself, or the system's package manager.
//
// A copy that a package manager installed belongs to it: replacing the file behind its back would
// leave its records wrong and the next package upgrade fighting the replacement. Such a copy still
// checks for a newer release, so the user learns of it, but never downloads or installs one.
#pragma once

#include <filesystem>

#include "platform/program_placement.hpp"

namespace quorvel::update_flow {

enum class UpdatedBy {
  SelfUpdating,    // a copy the user put in place (per-user archive, a folder of their own)
  PackageManager,  // a copy the system's package manager installed
};

// The decision, from the facts about the program file:
//   - a file the package database lists is the package manager's;
//   - otherwise a file of the (non-administrator) user who runs it is theirs;
//   - otherwise a file in the system's own tree (under /usr, but not /usr/local, which belongs to
//     the local administrator) is the package manager's;
//   - anything else updates itself (whether this user can replace it is asked separately).
[[nodiscard]] UpdatedBy updated_by_of(const platform::ProgramPlacement& placement);

// Whether `name` lies in the tree the system's packages own: under /usr, not under /usr/local.
[[nodiscard]] bool in_system_tree(const std::filesystem::path& name);

}  // namespace quorvel::update_flow
