/*
 * Adapts the update flow to the bridge's runner type: the command name becomes an enum value and
 * the reply is moved on to handle_command.
 */
#include "bridge/update_flow_commands.hpp"

#include "config/names.hpp"

namespace quorvel::bridge {

UpdateCommandRunner update_flow_commands(update_flow::PendingUpdate& pending,
                                         const update_flow::UpdateServices& services) {
  return [&pending, &services](platform::Application& app, const std::string& name, const Arguments&,
                               platform::CallReply reply) {
    using update_flow::UpdateCommand;
    // There is no branch for an unknown name: anything but check or download becomes Install, so
    // callers must pass only the three update names.
    const UpdateCommand command = name == config::kCheckForUpdate   ? UpdateCommand::Check
                                  : name == config::kDownloadUpdate ? UpdateCommand::Download
                                                                    : UpdateCommand::Install;
    update_flow::handle_command(command, app, pending, services, std::move(reply));
  };
}

}  // namespace quorvel::bridge
