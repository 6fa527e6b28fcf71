/*
 * Works out per-user, temporary and executable paths from the environment, the standard library
 * and /proc; it creates no folder.
 */
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/own_program.hpp"
#include "platform/paths.hpp"

namespace quorvel::platform {

// An empty or relative XDG_DATA_HOME is passed over: HOME=/home/user then gives
// /home/user/.local/share.
Result<std::filesystem::path> user_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME");
      xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    return std::filesystem::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".local" / "share";
  }
  return Error{"no home folder"};
}

Result<std::filesystem::path> temporary_dir() {
  std::error_code error;
  auto dir = std::filesystem::temp_directory_path(error);
  if (error) return Error{error.message()};
  return dir;
}

Result<std::filesystem::path> own_executable() {
  std::error_code error;
  // Linux appends " (deleted)" to this link's text once the running file is unlinked, hence the
  // suffix step below.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return Error{"cannot read /proc/self/exe: " + error.message()};
  return std::filesystem::path(without_deleted_suffix(exe));
}

}  // namespace quorvel::platform
