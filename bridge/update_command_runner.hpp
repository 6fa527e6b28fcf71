// The seam through which the bridge hands an admitted update command (check_for_update,
// download_update, install_update) to the update flow.
#pragma once

#include <functional>

#include "bridge/arguments.hpp"
#include "platform/page_call.hpp"
#include "update_flow/commands.hpp"

namespace quorvel::bridge {

// Runs one update command that the bridge has admitted, with the arguments it decoded: the command
// is the one the bridge registered under the admitted name, never read back from a text. Called on
// the thread of the page call and must not block it: the update flow moves the command to its
// own workers. Answers through `reply` exactly once, from any thread.
using UpdateCommandRunner =
    std::function<void(update_flow::UpdateCommand command, const Arguments& args, platform::CallReply reply)>;

// The runner of a program without an update flow: check answers {"status":"unavailable"},
// download and install answer {"status":"failed"}.
[[nodiscard]] UpdateCommandRunner unavailable_update_commands();

}  // namespace quorvel::bridge
