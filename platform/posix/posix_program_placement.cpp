// The program file's placement on a Debian-like system: its owner, its real path, its path inside
// an installation root given to dpkg, and whether dpkg's file lists name it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

// One list's text into `text` (reused from list to list), or false for a name that is not a
// regular file of a list's size. Non-blocking, so that a pipe planted at the name waits for nobody.
bool read_list(int folder, const char* name, std::string& text) {
  const int fd = ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (static_cast<std::uint64_t>(info.st_size) > kMaxFileListBytes) return false;
  // The file may change while it is read: never more than its size at the start.
  text.resize(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return true;
}

bool is_list_name(std::string_view name) {
  return name.size() > 5 && name.substr(name.size() - 5) == ".list";
}

// Every start-up installation asks this, so it is one pass over the lists with one buffer: a
// system's "info" folder holds thousands of files, its lists several megabytes.
bool listed_in(const fs::path& database, const std::vector<fs::path>& names) {
  const auto info = database / "info";
  const int folder = ::open(info.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (folder < 0) return false;
  DIR* entries = ::fdopendir(folder);
  if (entries == nullptr) {
    ::close(folder);
    return false;
  }
  struct DirCloser {
    DIR* dir;
    ~DirCloser() { ::closedir(dir); }
  } dir_closer{entries};
  std::vector<std::string> lists;
  while (const dirent* entry = ::readdir(entries)) {
    if (is_list_name(entry->d_name)) lists.emplace_back(entry->d_name);
  }
  // Our own package's list first: that is where the answer is when there is one.
  std::stable_partition(lists.begin(), lists.end(), [](const std::string& list) {
    return list == "quorvel.list" || list.rfind("quorvel:", 0) == 0;
  });
  std::vector<std::string> wanted;
  for (const auto& name : names) wanted.push_back(name.generic_string());
  std::string text;
  for (const auto& list : lists) {
    if (!read_list(folder, list.c_str(), text)) continue;
    for (const auto& name : wanted) {
      if (file_list_names(text, name)) return true;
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
