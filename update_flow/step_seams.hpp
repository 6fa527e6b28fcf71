// The steps of the update flow that live outside the commands (download and verification,
// staging, installation), as the commands and the start-up installation call them. Each step is
// built and tested on its own; verified_steps.hpp assembles the real ones.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "platform/result.hpp"
#include "update_flow/check/update_descriptor.hpp"
#include "update_flow/download/download.hpp"
#include "update_flow/download/progress.hpp"
#include "update_flow/download/staged_record.hpp"
#include "update_flow/host.hpp"
#include "update_flow/install/updated_by.hpp"
#include "update_flow/state/failure.hpp"
#include "update_flow/state/pending_update.hpp"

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

// What the start-up installation step reports when the process goes on.
enum class StartupReport {
  NothingStaged,  // the staged-update directory cannot be examined
  Refused,        // record or package unreadable, or the signature check fails
  NotNewer,       // the staged version is not greater than the running version
  RestartNeeded,  // the program file was replaced in place
  Failed,         // no installable payload, or writing or starting the installer failed
  // The program file is the system package manager's: whatever is staged is left where it is,
  // for a copy that updates itself.
  LeftToPackageManager,
  // Another copy holds the data folder's update lock: the start does not wait for it, and what is
  // staged is left for the next start.
  Deferred,
};
[[nodiscard]] const char* startup_report_name(StartupReport report);  // "nothing-staged", ...

// The start-up step's answer when the process goes on, or the hand-over: an installer was started
// and the process is ending (or, in a harness, has reported it).
struct HandedOver {};
using StartupAnswer = std::variant<StartupReport, HandedOver>;

struct StartupInputs {
  std::filesystem::path staged_dir;
  std::filesystem::path program;  // the program file that a replacement in place overwrites
  std::string pubkey;
  std::string running_version;
};

// The steps as the commands call them. The program and the update tool run VerifiedSteps
// (verified_steps.hpp); tests implement the interface with steps of their own. Each step gets the
// host the command runs in.
class UpdateSteps {
 public:
  virtual ~UpdateSteps() = default;

  // Fetch the descriptor's package into a file beside the staged store and verify its signature
  // for the descriptor's version, reporting how far the transfer has come.
  [[nodiscard]] virtual DownloadOutcome download_and_verify(const UpdateHost& host,
                                                            const UpdateDescriptor& offer,
                                                            const ProgressSink& progress) = 0;
  // Remove what an interrupted download left behind unless it belongs to `offer`: the release
  // offered, or the one a rollout holds back from an automatic check (nullptr: neither).
  virtual void forget_other_downloads(const UpdateHost& host, const UpdateDescriptor* offer) = 0;
  // A package already staged for `offer` (by another copy of the program, while this one waited
  // for the update lock) that verifies again with the offer's signature and version: it, named in
  // the store. std::nullopt: the download fetches it.
  [[nodiscard]] virtual std::optional<Package> staged_for_offer(const UpdateHost& host,
                                                                const UpdateDescriptor& offer) = 0;
  // Move the downloaded package and write its record into the staged store of the host's data
  // folder; `package` then names the staged file. On failure nothing is left staged.
  [[nodiscard]] virtual platform::Status stage(const UpdateHost& host, const StagedRecord& record,
                                               Package& package) = 0;
  // Who updates `program`: decided from where the file lies and whom it belongs to.
  [[nodiscard]] virtual UpdatedBy updated_by(const std::filesystem::path& program) = 0;
  // Whether an installation could put the package in place, asked before anything is
  // downloaded: an error when not (the program file or its folder cannot be replaced by this
  // user, or the system's package manager keeps it).
  [[nodiscard]] virtual platform::Status installation_possible(const UpdateHost& host) = 0;
  // The installation on request: runs under the gate held by install_update; takes the
  // descriptor and the package out of PendingUpdate whatever the outcome.
  [[nodiscard]] virtual InstallOutcome install_on_request(const UpdateHost& host, PendingUpdate& pending) = 0;
  // The start-up installation of a package staged by an earlier run, with the update lock held.
  [[nodiscard]] virtual StartupAnswer startup_install(const UpdateHost& host,
                                                      const StartupInputs& inputs) = 0;
};

}  // namespace quorvel::update_flow
