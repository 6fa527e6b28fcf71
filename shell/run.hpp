// The program's composition root: assembles the shell out of its facilities, runs the event
// loop and ends the process (exit code, restart, fatal start-up messages).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/desktop.hpp"

namespace quorvel::shell {

// Runs the program; the result is the process exit code. argv is kept for the restart, which
// starts the program again with the same arguments.
int run(int argc, char** argv);

// Setup step 1: installs an update staged by an earlier run; true when the new version is in
// place and the process must start again.
using StagedUpdateInstaller = std::function<bool(platform::Application&)>;

// The setup step, run once the configured windows exist: start-up installation of a staged
// update (a restart ends setup at once), the application menu, then placing and showing the
// main window. An error text is fatal.
std::optional<std::string> setup(platform::Application& app,
                                 const StagedUpdateInstaller& install_staged_update);

// Fatal start-up messages, as written to standard error.
std::string setup_failure_message(const std::string& text);
std::string run_failure_message(const std::string& description);

}  // namespace quorvel::shell
