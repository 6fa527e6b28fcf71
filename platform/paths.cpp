/*
 * Builds two answers on other lookups: an AppImage takes precedence over the plain executable, and
 * an error from user_data_dir is passed on unchanged.
 */
#include "platform/paths.hpp"

#include "platform/own_program.hpp"

namespace quorvel::platform {

Result<std::filesystem::path> program_file() {
  if (auto appimage = running_appimage()) return *appimage;
  return own_executable();
}

Result<std::filesystem::path> app_data_dir_of(std::string_view identifier) {
  auto base = user_data_dir();
  if (!base) return base.error();
  return base.value() / identifier;
}

}  // namespace quorvel::platform
