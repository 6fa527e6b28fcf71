#include "bridge/update_flow_runner.hpp"

namespace quorvel::bridge {

UpdateCommandRunner update_flow_commands(update_flow::PendingUpdate& pending,
                                         const update_flow::UpdateServices& services) {
  return
      [&pending, &services](update_flow::UpdateCommand command, const Arguments&, platform::CallReply reply) {
        update_flow::handle_command(command, pending, services, std::move(reply));
      };
}

}  // namespace quorvel::bridge
