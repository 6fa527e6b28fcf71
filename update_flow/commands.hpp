// The three update commands the pages call: check_for_update, download_update, install_update.
//
// Each runs as its own task on the update executor, holds the operation gate of PendingUpdate
// from its first to its last step, and answers a compact JSON result record. Phase notices go
// out through Application::emit. The download, staging and installation are steps handed in
// through UpdateSteps, so each can be built and tested on its own.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "config/names.hpp"
#include "platform/desktop.hpp"
#include "platform/http.hpp"
#include "update_flow/check/check.hpp"
#include "update_flow/state/executor.hpp"
#include "update_flow/state/failure.hpp"
#include "update_flow/state/pending_update.hpp"
#include "update_flow/state/results.hpp"
#include "update_flow/download/staged_record.hpp"

namespace quorvel::update_flow {

// What an installation on request ended with, when the process did not end.
struct InstallOutcome {
  enum class Kind {
    HandedOver,        // an installer was started and the process is ending: no answer is given
    Installed,         // replaced in place and a restart was requested
    NothingToInstall,  // no descriptor or no package in PendingUpdate
    Failed,            // see `failure`
  };
  Kind kind = Kind::Failed;
  Failure failure;
};

using DownloadOutcome = std::variant<Package, Failure>;

// What the start-up installation step reports when the process goes on.
enum class StartupReport {
  NothingStaged,  // the staged-update directory cannot be examined
  Refused,        // record or package unreadable, or the signature check fails
  NotNewer,       // the staged version is not greater than the running version
  RestartNeeded,  // the program file was replaced in place
  Failed,         // no installable payload, or writing or starting the installer failed
};
[[nodiscard]] const char* startup_report_name(StartupReport report);  // "nothing-staged", ...

struct StartupInputs {
  std::filesystem::path staged_dir;
  std::filesystem::path program;  // the program file that a replacement in place overwrites
  std::string pubkey;
  std::string running_version;
};

// The steps of the update flow that live outside the commands. Every member has a default
// (default_update_steps) that answers a failure, never an invented success.
struct UpdateSteps {
  // Fetch the descriptor's package and verify its signature for the descriptor's version.
  std::function<DownloadOutcome(const UpdateDescriptor&)> download_and_verify;
  // The staged-update directory: the application data directory joined with "pending-update".
  std::function<std::optional<std::filesystem::path>(platform::Application&)> staged_dir;
  // Write package and record into the staged-update directory; an error text on failure.
  std::function<std::optional<std::string>(const std::filesystem::path&, const StagedRecord&, const Package&)>
      stage;
  // Whether an installation could put the package in place, asked before anything is
  // downloaded: an error text when not (the program file or its folder cannot be replaced by
  // this user). Unset: nothing to ask (an installer of the system does the installing).
  std::function<std::optional<std::string>(platform::Application&)> installation_blocked;
  // Remove the staged-update directory with all its contents; failures are ignored.
  std::function<void(const std::filesystem::path&)> remove_staged_dir;
  // The installation on request: runs under the gate held by install_update; takes the
  // descriptor and the package out of PendingUpdate whatever the outcome.
  std::function<InstallOutcome(PendingUpdate&, platform::Application&)> install_on_request;
  // The start-up installation of a package staged by an earlier run; std::nullopt when an
  // installer took over and the process is ending.
  std::function<std::optional<StartupReport>(const StartupInputs&, platform::Application&)> startup_install;
};

[[nodiscard]] UpdateSteps default_update_steps();

// Everything the commands need besides the application handle and PendingUpdate. Owned by the
// composition root; must outlive every command it started.
struct UpdateServices {
  UpdaterConfig config;
  PlatformTarget target;
  std::string running_version;
  std::shared_ptr<platform::HttpClient> http;
  std::shared_ptr<Executor> executor;
  UpdateSteps steps;
};

// Services for this build: the given configuration, this build's platform target, the given
// running version, the libcurl client, a pool of two workers and the default steps.
[[nodiscard]] UpdateServices make_update_services(UpdaterConfig config, std::string running_version);

// The command names of the access table, as C strings (each view is of a whole string literal).
inline constexpr const char* kCheckForUpdate = config::kCheckForUpdate.data();
inline constexpr const char* kDownloadUpdate = config::kDownloadUpdate.data();
inline constexpr const char* kInstallUpdate = config::kInstallUpdate.data();
inline constexpr const char* kCouldNotCheck = "Could not check for updates.";

// A check answers a record or the rejection "Could not check for updates.".
struct Rejection {
  std::string text;
};
using CheckAnswer = std::variant<CheckResult, Rejection>;

// The commands, each waiting for the gate on the calling thread and running to its end there.
// Used by the command-line harness and by tests; handle_command is the asynchronous entry.
[[nodiscard]] CheckAnswer check_for_update(platform::Application& app, PendingUpdate& pending,
                                           const UpdateServices& services);
[[nodiscard]] DownloadResult download_update(platform::Application& app, PendingUpdate& pending,
                                             const UpdateServices& services);
// std::nullopt: an installer took over and the process is ending; nothing is answered.
[[nodiscard]] std::optional<InstallResult> install_update(platform::Application& app, PendingUpdate& pending,
                                                          const UpdateServices& services);

// The same commands with the gate already held by the caller.
[[nodiscard]] CheckAnswer check_for_update_locked(platform::Application& app, PendingUpdate& pending,
                                                  const UpdateServices& services);
[[nodiscard]] DownloadResult download_update_locked(platform::Application& app, PendingUpdate& pending,
                                                    const UpdateServices& services);
[[nodiscard]] std::optional<InstallResult> install_update_locked(platform::Application& app,
                                                                 PendingUpdate& pending,
                                                                 const UpdateServices& services);

[[nodiscard]] bool is_update_command(std::string_view name);

// Decodes the arguments (JSON object text) of an update command. check_for_update needs the
// boolean `manual`; the others take none. An error text when they do not decode, worded as the
// bridge words argument errors.
[[nodiscard]] std::optional<std::string> decode_update_args(std::string_view name,
                                                            const std::string& args_json);

// Entry for the bridge: decodes the arguments, then runs the command as a task on
// services.executor behind the operation gate and delivers the outcome through `reply` from a
// worker thread (exactly once, except when an installer took over the process).
void handle_command(const std::string& name, const std::string& args_json, platform::Application& app,
                    PendingUpdate& pending, const UpdateServices& services, platform::CallReply reply);

}  // namespace quorvel::update_flow
