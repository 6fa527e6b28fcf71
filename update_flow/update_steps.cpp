/*
 * Fills a table of update steps with callables that download, stage and install packages, and runs
 * the start-up installation through that table. The callables own what they capture, so the table
 * can outlive the call that built it. Failures cross it as optional texts, where an empty optional
 * means success.
 */
#include "update_flow/update_steps.hpp"

#include "platform/files.hpp"
#include "update_flow/download/download.hpp"
#include "update_flow/install/startup.hpp"
#include "update_flow/download/staged_store.hpp"

namespace quorvel::update_flow {

UpdateSteps verified_update_steps(std::shared_ptr<platform::HttpClient> http,
                                  InstallRequestSettings install) {
  UpdateSteps steps = default_update_steps();
  // Copies the key and shares ownership of the client, so later changes to the caller's settings
  // do not reach this step.
  steps.download_and_verify = [http, key = install.public_key](const UpdateDescriptor& descriptor) {
    return download_and_verify(descriptor, *http, key);
  };
  steps.staged_dir = [](platform::Application& app) -> std::optional<std::filesystem::path> {
    auto dir = app.app_data_dir();
    if (!dir) return std::nullopt;
    return staged_dir_in(dir.value());
  };
  steps.stage = [](const std::filesystem::path& dir, const StagedRecord& record,
                   const Package& package) -> std::optional<std::string> {
    auto staged = stage(dir, record, package);
    if (!staged) return staged.error().message;
    return std::nullopt;
  };
  // On this platform the package replaces the program file in place, so this user must be able
  // to replace it.
  steps.installation_blocked = [](platform::Application& app) -> std::optional<std::string> {
    const auto program = app.current_exe();
    if (!program) return program.error().message;
    if (auto replaceable = platform::can_replace_file(program.value()); !replaceable) {
      return replaceable.error().message;
    }
    return std::nullopt;
  };
  steps.remove_staged_dir = [](const std::filesystem::path& dir) { (void)remove_store(dir); };
  steps.startup_install = [install](const StartupInputs& inputs,
                                    platform::Application& app) -> std::optional<StartupReport> {
    // A missing temporary folder does not stop the installation; the step then gets an empty path.
    const auto temp = app.temp_dir();
    auto& launcher = install.launcher != nullptr ? *install.launcher : platform::system_process_launcher();
    const auto outcome =
        run_startup_installation(inputs, temp ? temp.value() : std::filesystem::path(), launcher);
    if (!outcome.handed_over) return outcome.report;
    // Without a callback the process must end here, since calling the empty std::function below
    // would throw.
    if (!install.on_handed_over) end_process_after_hand_over();
    install.on_handed_over(outcome.program.string(), outcome.arguments);
    return std::nullopt;
  };
  // Must stay the last use of install: it is moved from here, while the captures above copy it.
  steps.install_on_request = [install = std::move(install)](PendingUpdate& pending,
                                                            platform::Application& app) {
    return install_on_request(pending, app, install);
  };
  return steps;
}

bool install_staged_update_at_startup(platform::Application& app, const UpdateServices& services) {
  const auto dir = services.steps.staged_dir(app);
  if (!dir) return false;
  std::error_code error;
  // symlink_status does not follow links, so a dangling link still counts as present and goes on
  // to the installation step. A failed query counts as absent.
  if (!std::filesystem::exists(std::filesystem::symlink_status(*dir, error))) return false;
  const auto program = app.current_exe();
  if (!program) return false;
  const StartupInputs inputs{*dir, program.value(), services.config.pubkey, services.running_version};
  const auto report = services.steps.startup_install(inputs, app);
  // An empty report, meaning an installer took over and the callback returned, also differs from
  // RestartNeeded and so gives false.
  if (report != StartupReport::RestartNeeded) return false;
  app.request_restart();
  return true;
}

}  // namespace quorvel::update_flow
