// Handing a root run's files back to the user whose data folder they are in: lchown, never
// following a link, and only where root is the owner now.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "platform/data_owner.hpp"

namespace quorvel::platform {
namespace {

// A folder tree a data folder holds is a few entries deep; a deeper one is not ours to walk.
constexpr int kMaxHandBackDepth = 16;

std::optional<struct stat> entry_status(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

void hand_over(const std::filesystem::path& path, const FolderOwner& owner, int depth,
               std::optional<Error>& first_error) {
  const auto info = entry_status(path);
  if (!info) return;
  if (info->st_uid == 0 &&
      ::lchown(path.c_str(), static_cast<uid_t>(owner.user), static_cast<gid_t>(owner.group)) != 0 &&
      !first_error) {
    first_error = Error{"cannot hand " + path.string() + " back: " + std::strerror(errno)};
  }
  if (!S_ISDIR(info->st_mode) || depth >= kMaxHandBackDepth) return;
  std::error_code error;
  for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    hand_over(it->path(), owner, depth + 1, first_error);
  }
}

}  // namespace

std::optional<FolderOwner> other_owner_for_root(const std::filesystem::path& data_folder) {
  if (::geteuid() != 0) return std::nullopt;
  std::optional<std::filesystem::path> home;
  if (const char* value = std::getenv("HOME"); value != nullptr && value[0] == '/') {
    home = std::filesystem::path(value).lexically_normal();
    if (!home->has_filename()) home = home->parent_path();
  }
  const auto folder = data_folder.lexically_normal();
  // Look no higher than HOME when the data folder lies inside it.
  std::optional<std::filesystem::path> top;
  if (home) {
    const auto inside = folder.lexically_relative(*home);
    if (!inside.empty() && *inside.begin() != "..") top = *home;
  }
  for (auto at = folder;; at = at.parent_path()) {
    if (const auto info = entry_status(at); info && info->st_uid != 0) {
      return FolderOwner{static_cast<std::int64_t>(info->st_uid), static_cast<std::int64_t>(info->st_gid)};
    }
    if ((top && at == *top) || at == at.parent_path()) return std::nullopt;
  }
}

Status give_back(const std::filesystem::path& path, const FolderOwner& owner, bool with_contents) {
  std::optional<Error> first_error;
  hand_over(path, owner, with_contents ? 0 : kMaxHandBackDepth, first_error);
  if (first_error) return *first_error;
  return ok_status();
}

}  // namespace quorvel::platform
