// The start-up installation step: a package staged by an earlier run is checked again and either
// replaces the program file (restart needed), is handed to an installer (the process then ends),
// or is discarded. Every outcome but "nothing staged" removes the staged directory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "update_flow/step_seams.hpp"

namespace quorvel::update_flow {

struct StartupOutcome {
  // An installer was started: `program` and `arguments` say which. The caller must then end the
  // process at once with code 0, without the orderly end of the event loop; `report` means nothing.
  bool handed_over = false;
  StartupReport report = StartupReport::NothingStaged;
  std::string detail;  // why, for logs and the update tool; never shown to users
  std::filesystem::path program;
  std::vector<std::string> arguments;
};

// `temp_dir` is where an installer is written (the system's temporary folder when empty).
[[nodiscard]] StartupOutcome run_startup_installation(const StartupInputs& input,
                                                      const std::filesystem::path& temp_dir,
                                                      platform::ProcessLauncher& launcher);

}  // namespace quorvel::update_flow
