#include "update_flow/verified_steps.hpp"

#include <map>
#include <mutex>
#include <system_error>

#include "platform/file_stream.hpp"
#include "platform/files.hpp"
#include "update_flow/download/download.hpp"
#include "update_flow/download/staged_store.hpp"
#include "update_flow/install/startup.hpp"
#include "update_flow/update_lock.hpp"
#include "update_flow/verify/minisign.hpp"

namespace quorvel::update_flow {
namespace {

// The staged record is a few texts; the start-up step reads it with the same bound.
constexpr std::uint64_t kMaxStagedRecordBytes = 16 * 1024 * 1024;

}  // namespace

UpdateSteps verified_update_steps(std::shared_ptr<platform::HttpClient> http,
                                  InstallRequestSettings install) {
  UpdateSteps steps = default_update_steps();
  steps.download_and_verify = [http, key = install.public_key](
                                  platform::Application& app, const UpdateDescriptor& descriptor,
                                  const ProgressSink& progress) -> DownloadOutcome {
    const auto dir = app.app_data_dir();
    if (!dir) return Failure::other(dir.error().message);
    return download_and_verify(descriptor, *http, key, dir.value(), progress);
  };
  steps.forget_other_downloads = [](platform::Application& app, const UpdateDescriptor* offer) {
    if (const auto dir = app.app_data_dir()) forget_other_downloads(dir.value(), offer);
  };
  // staged_dir: the default's, the one place that names the store in the data folder.
  steps.staged_for_offer = [key = install.public_key](
                               platform::Application& app,
                               const UpdateDescriptor& offer) -> std::optional<Package> {
    const auto dir = app.app_data_dir();
    if (!dir) return std::nullopt;
    return verified_staged_package(staged_dir_in(dir.value()), offer, key);
  };
  steps.stage = [](const std::filesystem::path& dir, const StagedRecord& record,
                   Package& package) -> std::optional<std::string> {
    // Whatever another run staged before makes way; a folder this user cannot empty (an older
    // build's run as root) is set aside rather than failing every download.
    (void)remove_or_set_aside(dir);
    auto staged = stage_file(dir, record, package.file);
    if (!staged) return staged.error().message;
    // The download's folder is empty now; a failure to remove it leaves only an empty folder.
    std::error_code ignored;
    std::filesystem::remove(package.file.parent_path(), ignored);
    package.file = staged_package_file(dir);
    return std::nullopt;
  };
  steps.updated_by = remembered_updated_by(platform::probe_program_placement);
  // On this platform the package replaces the program file in place, so this user must be able
  // to replace it, and it must not be a file the system's package manager keeps.
  steps.installation_blocked =
      [kind = steps.updated_by](platform::Application& app) -> std::optional<std::string> {
    const auto program = app.current_exe();
    if (!program) return program.error().message;
    if (kind(program.value()) == UpdatedBy::PackageManager) {
      return program.value().string() + " is updated by the system's package manager";
    }
    if (auto replaceable = platform::can_replace_file(program.value()); !replaceable) {
      return replaceable.error().message;
    }
    return std::nullopt;
  };
  steps.remove_staged_dir = [](const std::filesystem::path& dir) { (void)remove_store(dir); };
  steps.startup_install = [install](const StartupInputs& inputs,
                                    platform::Application& app) -> std::optional<StartupReport> {
    const auto temp = app.temp_dir();
    auto& launcher = install.launcher != nullptr ? *install.launcher : platform::system_process_launcher();
    const auto outcome =
        run_startup_installation(inputs, temp ? temp.value() : std::filesystem::path(), launcher);
    if (!outcome.handed_over) return outcome.report;
    if (!install.on_handed_over) end_process_after_hand_over();
    install.on_handed_over(outcome.program.string(), outcome.arguments);
    return std::nullopt;
  };
  steps.install_on_request = [install = std::move(install)](PendingUpdate& pending,
                                                            platform::Application& app) {
    return install_on_request(pending, app, install);
  };
  return steps;
}

UpdatedBy running_updated_by(const UpdateSteps& steps, platform::Application& app) {
  if (!steps.updated_by) return UpdatedBy::SelfUpdating;
  const auto program = app.current_exe();
  if (!program) return UpdatedBy::SelfUpdating;
  return steps.updated_by(program.value());
}

std::function<UpdatedBy(const std::filesystem::path&)> remembered_updated_by(
    std::function<platform::Result<platform::ProgramPlacement>(const std::filesystem::path&)> probe) {
  struct Memory {
    std::mutex mutex;
    std::map<std::filesystem::path, UpdatedBy> kinds;
  };
  auto memory = std::make_shared<Memory>();
  return [memory, probe = std::move(probe)](const std::filesystem::path& program) {
    {
      std::lock_guard lock(memory->mutex);
      if (auto found = memory->kinds.find(program); found != memory->kinds.end()) return found->second;
    }
    // A file that cannot be examined cannot be replaced either; the replacement's own checks
    // refuse it, so it counts as a copy that updates itself and is not remembered.
    const auto placement = probe(program);
    if (!placement) return UpdatedBy::SelfUpdating;
    const auto kind = updated_by_of(placement.value());
    std::lock_guard lock(memory->mutex);
    memory->kinds.emplace(program, kind);
    return kind;
  };
}

std::optional<Package> verified_staged_package(const std::filesystem::path& staged_dir,
                                               const UpdateDescriptor& offer, const std::string& pubkey) {
  const auto meta = platform::read_regular_file(staged_dir / kRecordFileName, kMaxStagedRecordBytes);
  if (!meta) return std::nullopt;
  const auto record = parse_record(meta.value());
  // The record must vouch for this offer exactly, or the start-up step would judge another one.
  if (!record || record->version != offer.version || record->signature != offer.signature)
    return std::nullopt;
  const auto file = staged_package_file(staged_dir);
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error || size == 0 || size > kPackageSizeLimit) return std::nullopt;
  auto mapped = platform::map_file_readonly(file);
  if (!mapped) return std::nullopt;
  const auto bytes = mapped.value()->bytes();
  if (bytes.size() != size) return std::nullopt;
  if (!verify_package(bytes, offer.signature, pubkey, offer.version).accepted()) return std::nullopt;
  return Package{file, size};
}

std::optional<StartupReport> install_staged_update(platform::Application& app, const UpdateSteps& steps,
                                                   const std::filesystem::path& program,
                                                   const std::string& pubkey,
                                                   const std::string& running_version) {
  const auto dir = steps.staged_dir ? steps.staged_dir(app) : std::nullopt;
  if (!dir) return StartupReport::NothingStaged;
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(*dir, error)))
    return StartupReport::NothingStaged;
  if (steps.updated_by && steps.updated_by(program) == UpdatedBy::PackageManager)
    return StartupReport::LeftToPackageManager;
  // The start never waits for another copy's download; released before a restart or hand-over
  // (the process ends and the system drops it).
  const auto lock = try_lock_data_folder(app);
  if (!lock) return StartupReport::Deferred;
  if (!std::filesystem::exists(std::filesystem::symlink_status(*dir, error)))
    return StartupReport::NothingStaged;
  if (!steps.startup_install) return StartupReport::Failed;
  return steps.startup_install(StartupInputs{*dir, program, pubkey, running_version}, app);
}

UpdateSteps default_update_steps() {
  UpdateSteps steps;
  steps.download_and_verify = [](platform::Application&, const UpdateDescriptor&,
                                 const ProgressSink&) -> DownloadOutcome {
    return Failure::other("downloading updates is not available in this build");
  };
  steps.staged_dir = [](platform::Application& app) -> std::optional<std::filesystem::path> {
    auto dir = app.app_data_dir();
    if (!dir) return std::nullopt;
    return staged_dir_in(dir.value());
  };
  steps.stage = [](const std::filesystem::path&, const StagedRecord&,
                   Package&) -> std::optional<std::string> {
    return "staging updates is not available in this build";
  };
  steps.remove_staged_dir = [](const std::filesystem::path& dir) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  };
  steps.install_on_request = [](PendingUpdate& pending, platform::Application&) {
    const auto taken = pending.take();
    if (!taken.descriptor || !taken.package)
      return InstallOutcome{InstallOutcome::Kind::NothingToInstall, {}};
    return InstallOutcome{InstallOutcome::Kind::Failed,
                          Failure::other("installing updates is not available in this build")};
  };
  steps.startup_install = [](const StartupInputs& inputs,
                             platform::Application&) -> std::optional<StartupReport> {
    std::error_code error;
    if (!std::filesystem::is_directory(inputs.staged_dir, error)) return StartupReport::NothingStaged;
    // Something is staged but this build cannot install it: leave it for a build that can.
    return StartupReport::Failed;
  };
  return steps;
}

const char* startup_report_name(StartupReport report) {
  switch (report) {
    case StartupReport::NothingStaged:
      return "nothing-staged";
    case StartupReport::Refused:
      return "refused";
    case StartupReport::NotNewer:
      return "not-newer";
    case StartupReport::RestartNeeded:
      return "restart-needed";
    case StartupReport::LeftToPackageManager:
      return "left-to-package-manager";
    case StartupReport::Deferred:
      return "deferred";
    case StartupReport::Failed:
      break;
  }
  return "failed";
}

}  // namespace quorvel::update_flow
