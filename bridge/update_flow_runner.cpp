/*
 * Wraps the update flow in a runner that forwards each command with its reply and derives the kind
 * of check from the page's arguments.
 */
#include "bridge/update_flow_runner.hpp"

namespace quorvel::bridge {

UpdateCommandRunner update_flow_commands(update_flow::PendingUpdate& pending,
                                         const update_flow::UpdateServices& services) {
  return [&pending, &services](update_flow::UpdateCommand command, const Arguments& args,
                               platform::CallReply reply) {
    auto kind = update_flow::CheckKind::Automatic;
    if (command == update_flow::UpdateCommand::Check) {
      // "manual" wins when both flags are true; with neither, the check stays Automatic, as
      // download and install do.
      if (args.boolean("manual")) {
        kind = update_flow::CheckKind::Manual;
      } else if (args.boolean("atStart")) {
        kind = update_flow::CheckKind::AtStart;
      }
    }
    update_flow::handle_command(command, pending, services, std::move(reply), kind);
  };
}

}  // namespace quorvel::bridge
