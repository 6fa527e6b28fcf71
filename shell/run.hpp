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

// The start-up installation of an update staged by an earlier run, before the shell starts, so
// that a process about to go creates no window or web view: with `services.host` named from the
// plain paths, installs what is staged; when the new version is in place, starts it as
// `start_new_version` does and answers true (the caller then ends with 0). Every way of not
// reaching the installation (nothing staged, no data folder or own path, another copy busy, a
// refused package) answers false and the start carries on.
bool installed_before_start(const config::Record& record, const update_flow::UpdateServices& services,
                            const std::vector<std::string>& arguments, platform::ProcessLauncher& launcher);

// After a replacement in place: starts `program` again with `arguments`, watched until it is
// healthy (or back to the previous program when it ends first) when the data folder keeps a
// version on trial, otherwise plainly through `launcher`.
void start_new_version(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                       const std::optional<std::filesystem::path>& data_dir,
                       platform::ProcessLauncher& launcher);

// The setup step, run once the configured windows exist: the application menu, then placing and
// showing the main window. An error text is fatal.
std::optional<std::string> setup(platform::Application& app);

// Fatal start-up messages, as written to standard error.
std::string setup_failure_message(const std::string& text);
std::string run_failure_message(const std::string& description);

}  // namespace quorvel::shell
