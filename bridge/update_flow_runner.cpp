#include "bridge/update_flow_runner.hpp"

namespace quorvel::bridge {

UpdateCommandRunner update_flow_commands(update_flow::PendingUpdate& pending,
                                         const update_flow::UpdateServices& services) {
  return [&pending, &services](update_flow::UpdateCommand command, const Arguments& args,
                               platform::CallReply reply) {
    const auto kind = command == update_flow::UpdateCommand::Check && args.boolean("manual")
                          ? update_flow::CheckKind::Manual
                          : update_flow::CheckKind::Automatic;
    update_flow::handle_command(command, pending, services, std::move(reply), kind);
  };
}

}  // namespace quorvel::bridge
