#include "bridge/update_commands.hpp"

#include "bridge/operations.hpp"

namespace quorvel::bridge {

UpdateCommandRunner unavailable_update_commands() {
  return [](platform::Application&, const std::string& name, const Arguments&, platform::CallReply reply) {
    reply(platform::CallOutcome::resolved(name == operations::kCheckForUpdate ? R"({"status":"unavailable"})"
                                                                              : R"({"status":"failed"})"));
  };
}

}  // namespace quorvel::bridge
