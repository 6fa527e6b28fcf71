// The real download, staging and installation steps of the update commands, and the start-up
// installation that the program and the update tool both run.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/http.hpp"
#include "platform/program_placement.hpp"
#include "update_flow/host.hpp"
#include "update_flow/install/on_request.hpp"
#include "update_flow/step_seams.hpp"

namespace quorvel::update_flow {

// Downloads with `http` into the data folder, verifies with the settings' public key, stages in
// the data folder's store, and installs on request and at start-up as the settings say.
class VerifiedSteps final : public UpdateSteps {
 public:
  VerifiedSteps(std::shared_ptr<platform::HttpClient> http, InstallRequestSettings install);

  DownloadOutcome download_and_verify(const UpdateHost& host, const UpdateDescriptor& offer,
                                      const ProgressSink& progress) override;
  void forget_other_downloads(const UpdateHost& host, const UpdateDescriptor* offer) override;
  std::optional<Package> staged_for_offer(const UpdateHost& host, const UpdateDescriptor& offer) override;
  platform::Status stage(const UpdateHost& host, const StagedRecord& record, Package& package) override;
  UpdatedBy updated_by(const std::filesystem::path& program) override;
  platform::Status installation_possible(const UpdateHost& host) override;
  InstallOutcome install_on_request(const UpdateHost& host, PendingUpdate& pending) override;
  StartupAnswer startup_install(const UpdateHost& host, const StartupInputs& inputs) override;

 private:
  std::shared_ptr<platform::HttpClient> http_;
  InstallRequestSettings install_;
  std::function<UpdatedBy(const std::filesystem::path&)> updated_by_;
};

// Asks `probe` once per program file and keeps the answer: the file's placement does not change
// while the program runs, and looking at the package database takes a moment.
// Who updates the host's program file: the steps' answer, and a copy that updates itself when the
// program file cannot be named.
[[nodiscard]] UpdatedBy running_updated_by(UpdateSteps& steps, const UpdateHost& host);

[[nodiscard]] std::function<UpdatedBy(const std::filesystem::path&)> remembered_updated_by(
    std::function<platform::Result<platform::ProgramPlacement>(const std::filesystem::path&)> probe);

// The package staged in `staged_dir` when its record names exactly `offer` (version and
// signature) and its bytes verify with `pubkey` for that version; std::nullopt otherwise.
[[nodiscard]] std::optional<Package> verified_staged_package(const std::filesystem::path& staged_dir,
                                                             const UpdateDescriptor& offer,
                                                             const std::string& pubkey);

// The start-up installation of a package staged by an earlier run, with `program` as the program
// file that a replacement in place overwrites. NothingStaged when there is no application data
// folder or nothing at the staged-update path; LeftToPackageManager, touching nothing, when
// the system's package manager updates `program`; Deferred, without waiting, when another copy
// holds the data folder's update lock (otherwise the lock is held for the whole step);
// HandedOver when an installer took over (the process is ending, or the steps' hand-over
// callback has reported it).
[[nodiscard]] StartupAnswer install_staged_update(const UpdateHost& host, UpdateSteps& steps,
                                                  const std::filesystem::path& program,
                                                  const std::string& pubkey,
                                                  const std::string& running_version);

}  // namespace quorvel::update_flow
