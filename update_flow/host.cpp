/*
 * Builds an UpdateHost from the platform's path lookups and the given arguments; the three
 * callbacks stay empty, and calling an empty std::function throws.
 */
#include "update_flow/host.hpp"

#include <utility>

#include "platform/paths.hpp"

namespace quorvel::update_flow {

UpdateHost host_from_paths(const std::string& identifier, std::vector<std::string> arguments) {
  UpdateHost host;
  host.data_folder = platform::app_data_dir_of(identifier);
  host.temp_folder = platform::temporary_dir();
  host.program_file = platform::program_file();
  host.arguments = std::move(arguments);
  return host;
}

}  // namespace quorvel::update_flow
