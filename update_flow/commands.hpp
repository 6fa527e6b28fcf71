// The three update commands the pages call: check_for_update, download_update, install_update.
//
// The bridge admits each call and decodes its arguments; handle_command then runs the command as
// its own task on the update executor (the one thread hop of an update call), holding the
// operation gate of PendingUpdate from its first to its last step, and answers a compact JSON
// result record. Phase notices and the download's progress go out through UpdateServices::events,
// which the composition root points at the pages' event broadcast. The download, staging and
// installation are steps handed in through UpdateSteps (step_seams.hpp).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/http.hpp"
#include "platform/page_call.hpp"
#include "platform/result.hpp"
#include "update_flow/check/check.hpp"
#include "update_flow/host.hpp"
#include "update_flow/state/executor.hpp"
#include "update_flow/state/failure.hpp"
#include "update_flow/state/pending_update.hpp"
#include "update_flow/state/results.hpp"
#include "update_flow/step_seams.hpp"
#include "update_flow/update_lock.hpp"

namespace quorvel::update_flow {

// Where the update flow's notices go: the pages' event broadcast in the program, standard output
// in the update tool. Called from worker threads.
using EventSink = std::function<void(const std::string& event, const std::string& payload_json)>;

// Everything the commands need besides PendingUpdate. Owned by the composition root, which fills
// `host` before the first command; must outlive every command it started.
struct UpdateServices {
  UpdateHost host;
  UpdaterConfig config;
  PlatformTarget target;
  std::string running_version;
  std::shared_ptr<platform::HttpClient> http;
  std::shared_ptr<Executor> executor;
  std::shared_ptr<UpdateSteps> steps;
  // Empty: notices are dropped.
  EventSink events;
  // Set by shut_down_update_flow: a command waiting for another copy's update lock gives up.
  std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
};

// Services for this build: the given configuration, this build's platform target, the given
// running version, the system's HTTP client, a pool of two workers and the verified steps with the
// configured key. `host` is left for the caller to fill.
[[nodiscard]] UpdateServices make_update_services(UpdaterConfig config, std::string running_version);

// The three commands, as the bridge hands them over once admitted.
enum class UpdateCommand { Check, Download, Install };

// Who started a check: the pages' background indicator, or the user (check_for_update's
// `manual`). A manual check asks even while the server asked to wait, and sees a release that a
// staged rollout still holds back from this installation. The indicator's first check of a run
// (`atStart`) answers from the kept manifest while the server confirmed it recently, and is
// otherwise an automatic check.
enum class CheckKind { Automatic, Manual, AtStart };

inline constexpr const char* kCouldNotCheck = "Could not check for updates.";

// A check answers a record or the rejection "Could not check for updates.".
struct Rejection {
  std::string text;
};
using CheckAnswer = std::variant<CheckResult, Rejection>;

// An installation answers a record, or nothing when an installer took over and the process is
// ending.
using InstallAnswer = std::variant<InstallResult, HandedOver>;

// The commands, each waiting for the gate on the calling thread and running to its end there.
// Used by the command-line harness and by tests; handle_command is the asynchronous entry.
//
// Behind the gate each command that touches the data folder waits for its update lock
// (update_lock.hpp), so a second copy of the program never works in the same folder at the same
// time. A wait that the end of the update flow stops answers as a failure that keeps nothing: the
// check "unavailable" (as any failure of the "other" class), the download and the installation
// "failed".
[[nodiscard]] CheckAnswer check_for_update(PendingUpdate& pending, const UpdateServices& services,
                                           CheckKind kind = CheckKind::Automatic);
[[nodiscard]] DownloadResult download_update(PendingUpdate& pending, const UpdateServices& services);
[[nodiscard]] InstallAnswer install_update(PendingUpdate& pending, const UpdateServices& services);

// The same commands with the gate already held by the caller (they take the update lock).
[[nodiscard]] CheckAnswer check_for_update_locked(PendingUpdate& pending, const UpdateServices& services,
                                                  CheckKind kind = CheckKind::Automatic);
[[nodiscard]] DownloadResult download_update_locked(PendingUpdate& pending, const UpdateServices& services);
[[nodiscard]] InstallAnswer install_update_locked(PendingUpdate& pending, const UpdateServices& services);

// Entry for the bridge, on the thread of the admitted call: runs the command as a task on
// services.executor behind the operation gate and delivers the outcome through `reply` from a
// worker thread (exactly once, except when an installer took over the process).
void handle_command(UpdateCommand command, PendingUpdate& pending, const UpdateServices& services,
                    platform::CallReply reply, CheckKind kind = CheckKind::Automatic);

}  // namespace quorvel::update_flow
