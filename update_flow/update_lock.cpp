#include "update_flow/update_lock.hpp"

#include <string>
#include <system_error>
#include <utility>

#include "update_flow/check/check_pause.hpp"
#include "update_flow/check/kept_manifest.hpp"
#include "update_flow/check/rollout.hpp"
#include "update_flow/check/update_trust.hpp"
#include "update_flow/download/staged_store.hpp"

namespace quorvel::update_flow {
namespace {

// What the update flow may leave in a data folder, each handed back after a run as root: the
// lock, the check's records (trust, kept manifest, pause, install id), and every "pending-update…" folder
// (the store, the download, folders set aside). The user's own settings file is not ours to touch.
void hand_back(const std::filesystem::path& folder, const platform::FolderOwner& owner) {
  (void)platform::give_back(folder, owner, /*with_contents=*/false);
  (void)platform::give_back(folder / kUpdateLockFileName, owner);
  for (const auto* record : {kUpdateTrustFile, kKeptManifestFile, kCheckPauseFile, kInstallIdFile})
    (void)platform::give_back(folder / record, owner);
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().rfind(kStagedDirName, 0) == 0)
      (void)platform::give_back(it->path(), owner);
  }
}

struct Prepared {
  std::filesystem::path folder;
  std::optional<platform::FolderOwner> owner;
};

// The data folder, created when missing; whose it is is asked before root may create it.
// std::nullopt when there is none, or it cannot be made.
std::optional<Prepared> prepare(const DataFolder& dir) {
  if (!dir) return std::nullopt;
  Prepared prepared{dir.value(), platform::other_owner_for_root(dir.value())};
  std::error_code error;
  std::filesystem::create_directories(prepared.folder, error);
  if (error) return std::nullopt;
  return prepared;
}

}  // namespace

UpdateLock& UpdateLock::operator=(UpdateLock&& other) noexcept {
  if (this != &other) {
    release();
    lock_ = std::move(other.lock_);
    folder_ = std::move(other.folder_);
    owner_ = std::exchange(other.owner_, std::nullopt);
  }
  return *this;
}

void UpdateLock::release() {
  if (!lock_.held()) return;
  // Still under the lock, so that no other run is working in the folder meanwhile.
  if (owner_) hand_back(folder_, *owner_);
  owner_.reset();
  lock_.release();
}

// A folder where this user cannot create the lock file is one where it cannot write anything
// else either, so a run there goes on without the lock, as every run did before there was one.
platform::Result<UpdateLock, Failure> lock_data_folder(const DataFolder& data_folder,
                                                       const StopSignal* stop) {
  auto prepared = prepare(data_folder);
  if (!prepared) return UpdateLock{};
  const auto path = prepared->folder / kUpdateLockFileName;
  auto waited = platform::wait_for_file_lock(path, [stop] { return stop == nullptr || !stop->stopped(); });
  if (!waited) return UpdateLock{};
  if (!waited.value()) return Failure::other("the update flow is ending");
  UpdateLock held;
  held.lock_ = std::move(*waited.value());
  held.folder_ = prepared->folder;
  held.owner_ = prepared->owner;
  return held;
}

std::optional<UpdateLock> try_lock_data_folder(const DataFolder& data_folder) {
  auto prepared = prepare(data_folder);
  if (!prepared) return UpdateLock{};
  auto attempt = platform::try_lock_file(prepared->folder / kUpdateLockFileName);
  if (!attempt) return UpdateLock{};
  if (!attempt.value()) return std::nullopt;
  UpdateLock held;
  held.lock_ = std::move(*attempt.value());
  held.folder_ = prepared->folder;
  held.owner_ = prepared->owner;
  return held;
}

}  // namespace quorvel::update_flow
