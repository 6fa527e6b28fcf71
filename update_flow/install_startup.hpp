// The start-up installation step: a package staged by an earlier run is checked again and either
// replaces the program file (restart needed), is handed to an installer (the process then ends),
// or is discarded. Every outcome but "nothing staged" removes the staged directory.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace quorvel::update_flow {

enum class StartupReport { NothingStaged, Refused, NotNewer, RestartNeeded, Failed, HandedOver };
[[nodiscard]] const char* describe(StartupReport report);

struct StartupInstallation {
  std::filesystem::path staged_dir;
  std::filesystem::path executable;
  std::string public_key;
  std::string running_version;
  // Where an installer is written; the system's temporary folder when empty.
  std::filesystem::path temp_dir;
};

struct StartupOutcome {
  StartupReport report = StartupReport::NothingStaged;
  std::string detail;  // why, for logs and the update tool; never shown to users
  // On HandedOver: what was started. The caller must then end the process at once with code 0,
  // without the orderly end of the event loop.
  std::filesystem::path program;
  std::vector<std::string> arguments;
};

[[nodiscard]] StartupOutcome run_startup_installation(const StartupInstallation& input,
                                                      platform::ProcessLauncher& launcher);

}  // namespace quorvel::update_flow
