// On Windows the program is installed by its own installers, which the update flow drives itself:
// no package manager of the system owns the program file.
#include <system_error>

#include "platform/program_placement.hpp"

namespace quorvel::platform {

Result<ProgramPlacement> probe_program_placement(const std::filesystem::path& program) {
  std::error_code error;
  if (!std::filesystem::exists(program, error)) return Error{"cannot find " + program.string()};
  ProgramPlacement placement;
  placement.names.push_back(program);
  placement.owned_by_user = true;
  return placement;
}

}  // namespace quorvel::platform
