/*
 * Picks a fixed answer by comparing the command name and ignores the application and the
 * arguments; a name other than the check command gets the failed status.
 */
#include "bridge/update_commands.hpp"

#include "config/names.hpp"

namespace quorvel::bridge {

UpdateCommandRunner unavailable_update_commands() {
  return [](platform::Application&, const std::string& name, const Arguments&, platform::CallReply reply) {
    reply(platform::CallOutcome::resolved(name == config::kCheckForUpdate ? R"({"status":"unavailable"})"
                                                                          : R"({"status":"failed"})"));
  };
}

}  // namespace quorvel::bridge
