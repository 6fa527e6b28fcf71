#include "shell/run.hpp"

#include <cstdio>
#include <filesystem>
#include <span>
#include <utility>

#include "config/config.hpp"
#include "hosting/asset_table.hpp"
#include "hosting/page_protocol.hpp"
#include "platform/process.hpp"
#include "shell/interim.hpp"
#include "shell/menu.hpp"
#include "shell/placement.hpp"
#include "shell/window_state.hpp"

namespace quorvel::shell {

namespace {

// Setup step 1: a staged update is installed before any window shows. A report that the new
// version is in place ends setup at once with a restart; every other report carries on.
bool install_staged_update_and_restart(platform::Application& app) {
  if (interim::startup_installation(app) != interim::StartupInstall::RestartNeeded) return false;
  app.request_restart();
  return true;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

}  // namespace

std::string setup_failure_message(const std::string& text) {
  return "Failed to setup app: " + text;
}

std::string run_failure_message(const std::string& description) {
  return "error while running the application: " + description;
}

std::optional<std::string> setup(platform::Application& app) {
  if (install_staged_update_and_restart(app)) return std::nullopt;
  if (platform::Status menu = install_application_menu(app); !menu) {
    return "error encountered during setup hook: " + menu.error().message;
  }
  place_and_show_main_window(app);
  return std::nullopt;
}

int run(int argc, char** argv) {
  platform::ShellHooks hooks;
  // The program file as it was at start: a restart starts whatever file is at that path then.
  std::optional<std::filesystem::path> own_executable;
  // 1. Window geometry: loads its file and observes every window from its creation on.
  hooks.before_windows = [&own_executable](platform::Application& app) {
    if (auto exe = app.current_exe()) own_executable = exe.value();
    register_window_state(app);
  };
  // 2.-5. Updater and process facilities, the update state and the command handler all sit
  // behind the page-call channel: pages reach them only through the bridge's admission.
  interim::install_page_channel(hooks);
  // 6. The setup step.
  hooks.setup = [](platform::Application& app) { return setup(app); };
  // 7. The configuration record, then the shell runs with its windows and the page origin.
  platform::Result<config::Record> record = config::build_record();
  if (!record) return fail(run_failure_message(record.error().message));
  hooks.page_protocol = hosting::make_page_protocol_handler(record.value());
  const std::span<const unsigned char> icon = hosting::window_icon_png();
  hooks.window_icon_png.assign(icon.begin(), icon.end());

  auto shell = platform::make_desktop_shell(argc, argv);
  platform::Result<int> ended = shell->run(record.value().window_descriptions(), std::move(hooks));
  if (!ended) {
    const platform::Error& error = ended.error();
    return fail(error.during_setup ? setup_failure_message(error.message)
                                   : run_failure_message(error.message));
  }
  if (ended.value() != platform::kRestartExitCode) return ended.value();

  // Restart: the loop has ended and the shell has cleaned up; start the program again with the
  // same arguments and leave with 0.
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  if (own_executable) (void)platform::system_process_launcher().start_again(*own_executable, arguments);
  return 0;
}

}  // namespace quorvel::shell
