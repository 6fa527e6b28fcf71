/*
 * Fills the update flow's host in one pass: paths and arguments are read now, while restart,
 * main-thread posting and closing the updates window are callbacks that reach the application when
 * called.
 */
#include "shell/update_host.hpp"

#include <string>
#include <utility>

#include "config/names.hpp"

namespace quorvel::shell {

update_flow::UpdateHost update_host_of(platform::Application& app) {
  update_flow::UpdateHost host;
  host.data_folder = app.app_data_dir();
  host.temp_folder = app.temp_dir();
  host.program_file = app.current_exe();
  host.arguments = app.arguments();
  host.request_restart = [&app] { app.request_restart(); };
  host.post = [&app](std::function<void()> work) { app.post_to_main(std::move(work)); };
  host.installation_starting = [&app] {
    // Looked up only when an installation begins; with no such window there is nothing to close.
    if (auto* window = app.window(std::string(config::kUpdatesWindow))) (void)window->close();
  };
  return host;
}

}  // namespace quorvel::shell
