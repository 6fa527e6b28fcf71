#include "bridge/update_flow_commands.hpp"

namespace quorvel::bridge {

UpdateCommandRunner update_flow_commands(update_flow::PendingUpdate& pending,
                                         const update_flow::UpdateServices& services) {
  return [&pending, &services](platform::Application& app, const std::string& name,
                               const std::string& args_json, platform::CallReply reply) {
    update_flow::handle_command(name, args_json, app, pending, services, std::move(reply));
  };
}

}  // namespace quorvel::bridge
