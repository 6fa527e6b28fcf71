// The steps of the update flow that live outside the commands (download and verification,
// staging, installation), as the commands and the start-up installation call them. Each step is
// built and tested on its own; verified_steps.hpp assembles the real ones.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "platform/desktop.hpp"
#include "update_flow/check/update_descriptor.hpp"
#include "update_flow/download/progress.hpp"
#include "update_flow/download/staged_record.hpp"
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

using DownloadOutcome = std::variant<Package, Failure>;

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

struct StartupInputs {
  std::filesystem::path staged_dir;
  std::filesystem::path program;  // the program file that a replacement in place overwrites
  std::string pubkey;
  std::string running_version;
};

// Every member has a default (default_update_steps) that answers a failure, never an invented
// success.
struct UpdateSteps {
  // Fetch the descriptor's package into a file beside the staged store and verify its signature
  // for the descriptor's version, reporting how far the transfer has come.
  std::function<DownloadOutcome(platform::Application&, const UpdateDescriptor&, const ProgressSink&)>
      download_and_verify;
  // Remove what an interrupted download left behind unless it belongs to `offer` (nullptr: the
  // check found no newer release). Unset: nothing is kept between downloads.
  std::function<void(platform::Application&, const UpdateDescriptor* offer)> forget_other_downloads;
  // A package already staged for `offer` (by another copy of the program, while this one waited
  // for the update lock) that verifies again with the offer's signature and version: it, named in
  // the store. Unset or std::nullopt: the download fetches it.
  std::function<std::optional<Package>(platform::Application&, const UpdateDescriptor& offer)>
      staged_for_offer;
  // The staged-update directory: the application data directory joined with "pending-update".
  std::function<std::optional<std::filesystem::path>(platform::Application&)> staged_dir;
  // Move the downloaded package and write its record into the staged-update directory; `package`
  // then names the staged file. An error text on failure.
  std::function<std::optional<std::string>(const std::filesystem::path&, const StagedRecord&, Package&)>
      stage;
  // Who updates the program file: decided from where the file lies and whom it belongs to.
  // Unset: the program updates itself.
  std::function<UpdatedBy(const std::filesystem::path& program)> updated_by;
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

}  // namespace quorvel::update_flow
