// The seam through which the bridge hands an admitted update command (check_for_update,
// download_update, install_update) to the update flow.
#pragma once

#include <functional>
#include <string>

#include "platform/desktop.hpp"

namespace quorvel::bridge {

// Runs one update command whose arguments the bridge has already decoded and admitted. Called
// on a bridge worker thread; answers through `reply` exactly once, from any thread (the update
// flow may run the command on its own workers).
using UpdateCommandRunner = std::function<void(platform::Application& app, const std::string& name,
                                               const std::string& args_json, platform::CallReply reply)>;

// The runner of a program without an update flow: check answers {"status":"unavailable"},
// download and install answer {"status":"failed"}.
[[nodiscard]] UpdateCommandRunner unavailable_update_commands();

}  // namespace quorvel::bridge
