#include <sys/stat.h>

#include <cstdlib>

#include "platform/own_program.hpp"

namespace quorvel::platform {

std::optional<std::filesystem::path> running_appimage() {
  const char* value = std::getenv("APPIMAGE");
  if (value == nullptr || *value == '\0') return std::nullopt;
  struct stat info {};
  if (::stat(value, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace quorvel::platform
