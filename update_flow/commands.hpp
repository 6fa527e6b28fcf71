// The three update commands the pages call: check_for_update, download_update, install_update.
//
// Each runs as its own task on the update executor, holds the operation gate of PendingUpdate
// from its first to its last step, and answers a compact JSON result record. Phase notices and the
// download's progress go out through Application::emit. The download, staging and installation
// are steps handed in through UpdateSteps (steps.hpp).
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
#include "update_flow/steps.hpp"

namespace quorvel::update_flow {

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
