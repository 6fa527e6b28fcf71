// The update flow's three commands as the bridge runs them.
#pragma once

#include "bridge/update_command_runner.hpp"
#include "update_flow/commands.hpp"
#include "update_flow/state/pending_update.hpp"

namespace quorvel::bridge {

// Hands each admitted update command to the update flow, which runs it behind the operation gate
// of `pending` on its own workers. Both must outlive the bridge.
[[nodiscard]] UpdateCommandRunner update_flow_commands(update_flow::PendingUpdate& pending,
                                                       const update_flow::UpdateServices& services);

}  // namespace quorvel::bridge
