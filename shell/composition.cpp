// The composition of the program on a given backend: facilities, bridge, setup step, the end.
#include "shell/run.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <span>
#include <utility>
#include <variant>

#include "bridge/bridge.hpp"
#include "bridge/update_flow_runner.hpp"
#include "config/config.hpp"
#include "config/names.hpp"
#include "hosting/asset_table.hpp"
#include "hosting/page_protocol.hpp"
#include "platform/process.hpp"
#include "shell/menu.hpp"
#include "shell/placement.hpp"
#include "shell/update_host.hpp"
#include "shell/window_state.hpp"
#include "update_flow/commands.hpp"
#include "update_flow/install/health.hpp"
#include "update_flow/shutdown.hpp"
#include "update_flow/state/pending_update.hpp"
#include "update_flow/verified_steps.hpp"

namespace quorvel::shell {

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

// The first call from the main window's page that the bridge answers successfully calls `healthy`
// (once per answer; the caller keeps it to once in all).
platform::PageCallHandler health_noting_page_call(platform::PageCallHandler inner,
                                                  std::function<void()> healthy) {
  return [inner = std::move(inner), healthy = std::move(healthy)](
             const platform::CallOrigin& origin, const std::string& name, const std::string& args_json,
             platform::CallReply reply) {
    if (!origin.local || origin.page.label != config::kMainWindow) {
      inner(origin, name, args_json, std::move(reply));
      return;
    }
    inner(origin, name, args_json, [reply = std::move(reply), healthy](platform::CallOutcome outcome) {
      const bool ok = outcome.ok();
      reply(std::move(outcome));
      if (ok) healthy();
    });
  };
}

}  // namespace

std::string setup_failure_message(const std::string& text) {
  return "Failed to setup app: " + text;
}

std::string run_failure_message(const std::string& description) {
  return "error while running the application: " + description;
}

std::optional<std::string> setup(platform::Application& app) {
  if (platform::Status menu = install_application_menu(app); !menu) {
    return "error encountered during setup hook: " + menu.error().message;
  }
  place_and_show_main_window(app);
  return std::nullopt;
}

void start_new_version(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                       const std::optional<std::filesystem::path>& data_dir,
                       platform::ProcessLauncher& launcher) {
  if (data_dir && update_flow::restart_and_watch(program, arguments, *data_dir).outcome !=
                      update_flow::RestartOutcome::NotWatched) {
    return;
  }
  (void)launcher.start_again(program, arguments);
}

bool installed_before_start(const config::Record& record, const update_flow::UpdateServices& services,
                            const std::vector<std::string>& arguments, platform::ProcessLauncher& launcher) {
  const auto& host = services.host;
  if (!host.program_file) return false;
  const auto answer = update_flow::install_staged_update(host, *services.steps, host.program_file.value(),
                                                         record.updater.pubkey, record.identity.version);
  const auto* report = std::get_if<update_flow::StartupReport>(&answer);
  if (report == nullptr || *report != update_flow::StartupReport::RestartNeeded) return false;
  std::optional<std::filesystem::path> data_dir;
  if (host.data_folder) data_dir = host.data_folder.value();
  start_new_version(host.program_file.value(), arguments, data_dir, launcher);
  return true;
}

int run_shell(platform::DesktopShell& shell, const config::Record& record,
              update_flow::UpdateServices& services, const std::vector<std::string>& arguments,
              platform::ProcessLauncher& launcher) {
  // The program file as it was at start: a restart starts whatever file is at that path then.
  std::optional<std::filesystem::path> own_executable;
  std::optional<std::filesystem::path> data_dir;
  std::shared_ptr<WindowStateFacility> geometry;
  update_flow::PendingUpdate pending;
  // Pages reach the process facility (restart), the update state and the command handler through
  // the bridge, which admits each call under the access table.
  bridge::Bridge bridge([&record](const std::string& command,
                                  const std::string& label) { return record.access.allows(command, label); },
                        bridge::update_flow_commands(pending, services));
  // The update flow's notices go to the pages like every other event.
  services.events = [&bridge](const std::string& event, const std::string& payload_json) {
    (void)bridge.emit(event, payload_json);
  };
  // Destroyed first: whatever way this function is left, the workers are joined before the
  // bridge, the update state and the steps go.
  const update_flow::UpdateFlowShutdown shutdown(services);

  // The shell's hooks, all here. Once the loop runs and before any window exists, in this order:
  // the bridge attaches (it is the event broadcast from then on); the update flow learns its
  // host; the geometry facility loads its file and observes every window from its creation on.
  // The update flow ends with the loop, before the windows go: a command still running then
  // must not outlive what it uses.
  auto from_bridge = bridge.hooks();
  platform::ShellHooks hooks;
  // Health of a new version: its main page has loaded and the bridge has answered a first call.
  std::atomic<bool> healthy_noted{false};
  hooks.page_call = health_noting_page_call(std::move(from_bridge.page_call), [&] {
    if (healthy_noted.exchange(true) || !own_executable || !data_dir) return;
    (void)update_flow::record_healthy(*own_executable, *data_dir, record.identity.version);
  });
  hooks.page_gone = std::move(from_bridge.page_gone);
  hooks.page_close_request = std::move(from_bridge.page_close_request);
  hooks.page_bootstrap_script = std::move(from_bridge.page_bootstrap_script);
  hooks.before_windows = [attach = std::move(from_bridge.attach), &own_executable, &data_dir, &geometry,
                          &services](platform::Application& app) {
    attach(app);
    services.host = update_host_of(app);
    if (services.host.program_file) own_executable = services.host.program_file.value();
    if (services.host.data_folder) data_dir = services.host.data_folder.value();
    geometry = register_window_state(app);
    app.on_exit([&services] { update_flow::shut_down_update_flow(services); });
  };
  // The setup step: the menu and the main window.
  hooks.setup = [](platform::Application& app) { return setup(app); };
  // The page origin and the configured windows; then the loop runs.
  hooks.page_protocol = hosting::make_page_protocol_handler(record);
  hooks.application_id = record.identity.identifier;
  hooks.main_window_label = std::string(config::kMainWindow);
  const std::span<const unsigned char> icon = hosting::window_icon_png();
  hooks.window_icon_png.assign(icon.begin(), icon.end());

  platform::Result<int> ended = shell.run(record.window_descriptions(), std::move(hooks));
  // The loop's end has shut the update flow down already; this covers a loop that never ran.
  update_flow::shut_down_update_flow(services);
  services.events = nullptr;
  if (!ended) {
    const platform::Error& error = ended.error();
    return fail(error.category == platform::ErrorCategory::Setup ? setup_failure_message(error.message)
                                                                 : run_failure_message(error.message));
  }
  if (ended.value() != platform::kRestartExitCode) return ended.value();

  // Restart: the loop has ended and the shell has cleaned up; start the program again with the
  // same arguments and leave with 0. After a replacement in place the new version is watched
  // until it is healthy (or goes back to this one when it ends first).
  if (own_executable) start_new_version(*own_executable, arguments, data_dir, launcher);
  return 0;
}

}  // namespace quorvel::shell
