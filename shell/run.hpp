// The program's composition root: assembles the shell out of its facilities, runs the event
// loop and ends the process (exit code, restart, fatal start-up messages).
#pragma once

#include <optional>
#include <string>

#include "platform/desktop.hpp"

namespace quorvel::shell {

// Runs the program; the result is the process exit code. argv is kept for the restart, which
// starts the program again with the same arguments.
int run(int argc, char** argv);

// The setup step, run once the configured windows exist: start-up installation of a staged
// update, the application menu, then placing and showing the main window. An error text is fatal.
std::optional<std::string> setup(platform::Application& app);

// Fatal start-up messages, as written to standard error.
std::string setup_failure_message(const std::string& text);
std::string run_failure_message(const std::string& description);

}  // namespace quorvel::shell
