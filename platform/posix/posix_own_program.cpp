/*
 * Collects APPIMAGE, APPDIR, the executable's path and the process's mount table, and leaves the
 * decision to appimage_by_rule. Its answer is returned only when it names an existing regular
 * file.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "platform/own_program.hpp"
#include "platform/paths.hpp"

namespace quorvel::platform {
namespace {

// Unset and empty variables both give empty text, so one empty() test covers the two cases.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::optional<std::filesystem::path> running_appimage() {
  AppImageFacts facts;
  facts.appimage = environment("APPIMAGE");
  const std::string appdir = environment("APPDIR");
  // Most programs run with neither variable: nothing more to read then.
  if (facts.appimage.empty() || appdir.empty()) return std::nullopt;
  const auto exe = own_executable();
  if (!exe) return std::nullopt;
  facts.own_executable = exe.value().string();
  std::error_code error;
  // canonical() resolves links and fails for a folder that does not exist, which ends the search.
  facts.appdir = std::filesystem::canonical(appdir, error).string();
  if (error) return std::nullopt;
  std::ifstream mountinfo("/proc/self/mountinfo");
  std::ostringstream text;
  text << mountinfo.rdbuf();
  facts.mountinfo = text.str();

  auto file = appimage_by_rule(facts);
  struct stat info {};
  if (!file || ::stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return file;
}

}  // namespace quorvel::platform
