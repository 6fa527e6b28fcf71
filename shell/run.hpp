// The program's composition root: assembles the shell out of its facilities, runs the event
// loop and ends the process (exit code, restart, fatal start-up messages).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "platform/desktop.hpp"
#include "platform/process.hpp"
#include "update_flow/commands.hpp"

namespace quorvel::shell {

// Runs the program; the result is the process exit code. argv is kept for the restart, which
// starts the program again with the same arguments.
int run(int argc, char** argv);

// The composition on a given backend: registers the facilities, the bridge and the setup step,
// runs the loop and ends as `run` does (a restart starts the program again through `launcher`
// with `arguments`). The update flow is shut down when the loop ends, before anything it uses is
// destroyed.
int run_shell(platform::DesktopShell& shell, const config::Record& record,
              update_flow::UpdateServices& services, const std::vector<std::string>& arguments,
              platform::ProcessLauncher& launcher);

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
