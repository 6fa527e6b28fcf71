/*
 * Decides from the given facts alone whether the program runs from an AppImage. appimage_by_rule
 * rejects missing or relative paths, normalises APPDIR, and requires the executable to lie below
 * it before scanning the mount table. The scan splits each line with field and decodes the mount
 * point before comparing it.
 */
#include "platform/own_program.hpp"

#include <string_view>

namespace quorvel::platform {

std::string_view without_deleted_suffix(std::string_view link_text) {
  constexpr std::string_view kDeleted = " (deleted)";
  // The strict size check leaves a text that consists only of the suffix unchanged.
  if (link_text.size() > kDeleted.size() && link_text.ends_with(kDeleted))
    link_text.remove_suffix(kDeleted.size());
  return link_text;
}

namespace {

namespace fs = std::filesystem;

// Field 5 of a /proc/self/mountinfo line (1-based): the mount point.
constexpr std::size_t kMountPointField = 4;

// The kernel writes space, tab, line feed and backslash in mountinfo paths as \ooo.
std::string unescape_mount_path(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string_view digits = text.substr(i + 1, 3);
      bool octal = true;
      int value = 0;
      for (const char c : digits) {
        octal = octal && c >= '0' && c <= '7';
        value = value * 8 + (c - '0');
      }
      // "\040" gives 4 * 8 = 32, a space. "\777" would be 511, which fits no byte, so its
      // backslash is copied as it stands and the digits follow.
      if (octal && value < 256) {
        out.push_back(static_cast<char>(value));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string_view field(std::string_view line, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    start = line.find(' ', start);
    if (start == std::string_view::npos) return {};
    ++start;
  }
  // For the last field find returns npos, and the resulting huge count is cut at the end of the
  // line.
  return line.substr(start, line.find(' ', start) - start);
}

bool is_mount_point(std::string_view mountinfo, const std::string& folder) {
  std::size_t start = 0;
  while (start < mountinfo.size()) {
    const std::size_t end = mountinfo.find('\n', start);
    const std::string_view line =
        mountinfo.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const auto point = field(line, kMountPointField);
    if (!point.empty() && unescape_mount_path(point) == folder) return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::optional<fs::path> appimage_by_rule(const AppImageFacts& facts) {
  if (facts.appimage.empty() || facts.appimage.front() != '/') return std::nullopt;
  if (facts.appdir.empty() || facts.appdir.front() != '/') return std::nullopt;
  const std::string_view exe = without_deleted_suffix(facts.own_executable);
  if (exe.empty() || exe.front() != '/') return std::nullopt;

  // Written as mountinfo writes mount points: normalised, no trailing slash.
  std::string appdir = fs::path(facts.appdir).lexically_normal().string();
  while (appdir.size() > 1 && appdir.back() == '/') appdir.pop_back();
  // Every program lies below the root, which is always mounted.
  if (appdir == "/") return std::nullopt;

  // Compares whole path components: below "/tmp/m", "/tmp/m/bin/app" gives "bin/app", while
  // "/tmp/mx/app" gives "../mx/app" and is refused.
  const fs::path relative = fs::path(exe).lexically_normal().lexically_relative(appdir);
  if (relative.empty() || relative == "." || *relative.begin() == "..") return std::nullopt;
  if (!is_mount_point(facts.mountinfo, appdir)) return std::nullopt;
  return fs::path(facts.appimage);
}

}  // namespace quorvel::platform
