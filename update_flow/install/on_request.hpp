// Installation on request (install_update): the pending update is taken out of memory and the
// staged store removed, the package verified again, then handed to its installer. On this
// platform an executable or AppImage payload replaces the program file in place, after which a
// restart is requested.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "update_flow/host.hpp"
#include "update_flow/install/installer_commands.hpp"
#include "update_flow/state/pending_update.hpp"
#include "update_flow/step_seams.hpp"

namespace quorvel::update_flow {

struct InstallRequestSettings {
  std::string public_key;
  platform::ProcessLauncher* launcher = nullptr;  // the system's launcher when null
  // Called once an installer has been started (at start-up: program and argument list; on
  // request: the file and the one parameter text handed to the shell). Unset, the process ends
  // at once with code 0 (end_process_after_hand_over); a harness may report the hand-over instead.
  std::function<void(const std::string& program, const std::vector<std::string>& arguments)> on_handed_over;
};

// Asks the host to run its `installation_starting` work first (the program closes its updates
// window); the restart after a replacement in place goes through the host too.
[[nodiscard]] InstallOutcome install_on_request(PendingUpdate& pending, const UpdateHost& host,
                                                const InstallRequestSettings& settings);

// Ends the process with code 0 without the orderly end of the event loop: an installer has taken
// over.
[[noreturn]] void end_process_after_hand_over();

// Only letters, digits, ".", "-" and "+" of a version text go into a temporary file name.
[[nodiscard]] std::string version_for_file_name(const std::string& version);

}  // namespace quorvel::update_flow
