#include "update_flow/verified_steps.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/file_stream.hpp"
#include "platform/files.hpp"
#include "update_flow/delta/delta_download.hpp"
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

VerifiedSteps::VerifiedSteps(std::shared_ptr<platform::HttpClient> http, InstallRequestSettings install)
    : http_(std::move(http)),
      install_(std::move(install)),
      updated_by_(remembered_updated_by(platform::probe_program_placement)) {}

DownloadOutcome VerifiedSteps::download_and_verify(const UpdateHost& host, const UpdateDescriptor& offer,
                                                   const ProgressSink& progress) {
  if (!host.data_folder) return Failure::other(host.data_folder.error().message);
  return download_preferring_delta(offer, *http_, install_.public_key, host.data_folder.value(),
                                   host.program_file, progress);
}

void VerifiedSteps::forget_other_downloads(const UpdateHost& host, const UpdateDescriptor* offer) {
  if (!host.data_folder) return;
  update_flow::forget_other_downloads(host.data_folder.value(), offer);
  forget_other_deltas(host.data_folder.value(), offer);
}

std::optional<Package> VerifiedSteps::staged_for_offer(const UpdateHost& host,
                                                       const UpdateDescriptor& offer) {
  if (!host.data_folder) return std::nullopt;
  return verified_staged_package(staged_dir_in(host.data_folder.value()), offer, install_.public_key);
}

platform::Status VerifiedSteps::stage(const UpdateHost& host, const StagedRecord& record, Package& package) {
  if (!host.data_folder) return host.data_folder.error();
  const auto dir = staged_dir_in(host.data_folder.value());
  // Whatever another run staged before makes way; a folder this user cannot empty (an older
  // build's run as root) is set aside rather than failing every download.
  (void)remove_or_set_aside(dir);
  auto staged = stage_file(dir, record, package.file);
  if (!staged) {
    (void)remove_store(dir);
    return staged.error();
  }
  // The download's folder is empty now; a failure to remove it leaves only an empty folder.
  std::error_code ignored;
  std::filesystem::remove(package.file.parent_path(), ignored);
  package.file = staged_package_file(dir);
  return platform::ok_status();
}

UpdatedBy VerifiedSteps::updated_by(const std::filesystem::path& program) {
  return updated_by_(program);
}

// On this platform the package replaces the program file in place, so this user must be able to
// replace it, and it must not be a file the system's package manager keeps.
platform::Status VerifiedSteps::installation_possible(const UpdateHost& host) {
  if (!host.program_file) return host.program_file.error();
  const auto& program = host.program_file.value();
  if (updated_by(program) == UpdatedBy::PackageManager) {
    return platform::Error{program.string() + " is updated by the system's package manager"};
  }
  return platform::can_replace_file(program);
}

InstallOutcome VerifiedSteps::install_on_request(const UpdateHost& host, PendingUpdate& pending) {
  return update_flow::install_on_request(pending, host, install_);
}

StartupAnswer VerifiedSteps::startup_install(const UpdateHost& host, const StartupInputs& inputs) {
  auto& launcher = install_.launcher != nullptr ? *install_.launcher : platform::system_process_launcher();
  const auto outcome = run_startup_installation(
      inputs, host.temp_folder ? host.temp_folder.value() : std::filesystem::path(), launcher);
  if (!outcome.handed_over) return outcome.report;
  if (!install_.on_handed_over) end_process_after_hand_over();
  install_.on_handed_over(outcome.program.string(), outcome.arguments);
  return HandedOver{};
}

UpdatedBy running_updated_by(UpdateSteps& steps, const UpdateHost& host) {
  if (!host.program_file) return UpdatedBy::SelfUpdating;
  return steps.updated_by(host.program_file.value());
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
  // The record must vouch for this offer exactly, or the start-up step would judge another one:
  // its signature is the offer's, or that of one of its deltas (the rebuilt program file).
  if (!record || record->version != offer.version) return std::nullopt;
  const bool own_signature = record->signature == offer.signature;
  if (!own_signature && std::none_of(offer.deltas.begin(), offer.deltas.end(), [&](const DeltaOffer& delta) {
        return delta.signature == record->signature;
      })) {
    return std::nullopt;
  }
  const auto file = staged_package_file(staged_dir);
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error || size == 0 || size > kPackageSizeLimit) return std::nullopt;
  auto mapped = platform::map_file_readonly(file);
  if (!mapped) return std::nullopt;
  const auto bytes = mapped.value()->bytes();
  if (bytes.size() != size) return std::nullopt;
  if (!verify_package(bytes, record->signature, pubkey, offer.version).accepted()) return std::nullopt;
  return Package{file, size, own_signature ? std::string() : record->signature};
}

StartupAnswer install_staged_update(const UpdateHost& host, UpdateSteps& steps,
                                    const std::filesystem::path& program, const std::string& pubkey,
                                    const std::string& running_version) {
  if (!host.data_folder) return StartupReport::NothingStaged;
  const auto dir = staged_dir_in(host.data_folder.value());
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(dir, error)))
    return StartupReport::NothingStaged;
  if (steps.updated_by(program) == UpdatedBy::PackageManager) return StartupReport::LeftToPackageManager;
  // The start never waits for another copy's download; released before a restart or hand-over
  // (the process ends and the system drops it).
  const auto lock = try_lock_data_folder(host.data_folder);
  if (!lock) return StartupReport::Deferred;
  if (!std::filesystem::exists(std::filesystem::symlink_status(dir, error)))
    return StartupReport::NothingStaged;
  return steps.startup_install(host, StartupInputs{dir, program, pubkey, running_version});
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
