// The program file's placement on a Debian-like system: its owner, its real path, its path inside
// an installation root given to dpkg, and whether dpkg's file lists name it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.hpp"
#include "platform/program_placement.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

// dpkg's file lists are a few kilobytes each; a larger one is not a file list.
constexpr std::uint64_t kMaxFileListBytes = 64ull * 1024 * 1024;

std::optional<fs::path> environment_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;
  return fs::path(value);
}

// `path` inside `root` as an absolute name ("/usr/bin/quorvel"), when it lies inside it.
std::optional<fs::path> name_inside(const fs::path& path, const fs::path& root) {
  std::error_code error;
  const fs::path real_root = fs::canonical(root, error);
  if (error || real_root == real_root.root_path()) return std::nullopt;
  const fs::path relative = path.lexically_relative(real_root);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return fs::path("/") / relative;
}

// The package database dpkg would use here: DPKG_ADMINDIR, else the one in DPKG_ROOT, else the
// system's.
fs::path package_database(bool inside_root) {
  if (auto admin = environment_path("DPKG_ADMINDIR")) return *admin;
  if (inside_root) return *environment_path("DPKG_ROOT") / "var/lib/dpkg";
  return "/var/lib/dpkg";
}

bool listed_in(const fs::path& database, const std::vector<fs::path>& names) {
  std::error_code error;
  std::vector<fs::path> lists;
  for (fs::directory_iterator it(database / "info", error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".list") lists.push_back(it->path());
  }
  // Our own package's list first: that is where the answer is when there is one.
  std::stable_partition(lists.begin(), lists.end(), [](const fs::path& list) {
    const auto stem = list.stem().string();
    return stem == "quorvel" || stem.rfind("quorvel:", 0) == 0;
  });
  for (const auto& list : lists) {
    const auto text = read_regular_file(list, kMaxFileListBytes);
    if (!text) continue;
    for (const auto& name : names) {
      if (file_list_names(text.value(), name.generic_string())) return true;
    }
  }
  return false;
}

}  // namespace

Result<ProgramPlacement> probe_program_placement(const std::filesystem::path& program) {
  struct stat info {};
  if (::stat(program.c_str(), &info) != 0) {
    return Error{"cannot read attributes of " + program.string() + ": " + std::strerror(errno)};
  }
  ProgramPlacement placement;
  std::error_code error;
  fs::path real = fs::canonical(program, error);
  if (error) real = fs::absolute(program, error).lexically_normal();
  placement.names.push_back(real);
  bool inside_root = false;
  if (auto root = environment_path("DPKG_ROOT")) {
    if (auto inside = name_inside(real, *root)) {
      placement.names.push_back(*inside);
      inside_root = true;
    }
  }
  placement.listed_by_package_manager = listed_in(package_database(inside_root), placement.names);
  placement.owned_by_user = info.st_uid == ::geteuid() && ::geteuid() != 0;
  return placement;
}

}  // namespace quorvel::platform
