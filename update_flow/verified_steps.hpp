// The real download, staging and installation steps of the update commands, and the start-up
// installation that the program and the update tool both run.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop.hpp"
#include "platform/http.hpp"
#include "platform/program_placement.hpp"
#include "update_flow/install/on_request.hpp"
#include "update_flow/step_seams.hpp"

namespace quorvel::update_flow {

[[nodiscard]] UpdateSteps verified_update_steps(std::shared_ptr<platform::HttpClient> http,
                                                InstallRequestSettings install);

// Who updates the running program (its file as `app` names it): the steps' answer, and a copy
// that updates itself when they have none or the program file cannot be named.
[[nodiscard]] UpdatedBy running_updated_by(const UpdateSteps& steps, platform::Application& app);

// Asks `probe` once per program file and keeps the answer: the file's placement does not change
// while the program runs, and looking at the package database takes a moment.
[[nodiscard]] std::function<UpdatedBy(const std::filesystem::path&)> remembered_updated_by(
    std::function<platform::Result<platform::ProgramPlacement>(const std::filesystem::path&)> probe);

// The package staged in `staged_dir` when its record names exactly `offer` (version and
// signature) and its bytes verify with `pubkey` for that version; std::nullopt otherwise.
[[nodiscard]] std::optional<Package> verified_staged_package(const std::filesystem::path& staged_dir,
                                                             const UpdateDescriptor& offer,
                                                             const std::string& pubkey);

// The start-up installation of a package staged by an earlier run, with `program` as the program
// file that a replacement in place overwrites. NothingStaged when there is no application data
// directory or nothing at the staged-update path; LeftToPackageManager, touching nothing, when
// the system's package manager updates `program`; Deferred, without waiting, when another copy
// holds the data folder's update lock (otherwise the lock is held for the whole step);
// std::nullopt when an installer took over (the process is ending, or the steps' hand-over
// callback has reported it).
[[nodiscard]] std::optional<StartupReport> install_staged_update(platform::Application& app,
                                                                 const UpdateSteps& steps,
                                                                 const std::filesystem::path& program,
                                                                 const std::string& pubkey,
                                                                 const std::string& running_version);

}  // namespace quorvel::update_flow
