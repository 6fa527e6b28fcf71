/*
 * Answers an update command at once on the calling thread, as a resolved outcome and not a
 * rejection, so the page reads the status from an ordinary result.
 */
#include "bridge/update_command_runner.hpp"

namespace quorvel::bridge {

UpdateCommandRunner unavailable_update_commands() {
  return [](update_flow::UpdateCommand command, const Arguments&, platform::CallReply reply) {
    reply(platform::CallOutcome::resolved(command == update_flow::UpdateCommand::Check
                                              ? R"({"status":"unavailable"})"
                                              : R"({"status":"failed"})"));
  };
}

}  // namespace quorvel::bridge
