// How this program was started, as far as its updates care: from an AppImage or as a plain file.
//
// AppImages export APPIMAGE (their own file) and APPDIR (their mount) to every process they start,
// so the variables alone do not say that this process is the AppImage: a program started from
// another AppImage's terminal or launcher inherits them. They count only when this program's file
// lies inside APPDIR and APPDIR is a mount point, as it is for the image's own mount.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::platform {

// The path in a /proc/<pid>/exe link text without the " (deleted)" the kernel appends once the
// file it names was replaced or removed.
[[nodiscard]] std::string_view without_deleted_suffix(std::string_view link_text);

// What the decision reads, as the process finds it.
struct AppImageFacts {
  std::string own_executable;  // what /proc/self/exe names (" (deleted)" at its end is ignored)
  std::string appdir;          // APPDIR with its links resolved; empty when unset or unresolvable
  std::string appimage;        // APPIMAGE as set; empty when unset
  std::string mountinfo;       // the text of /proc/self/mountinfo
};

// The AppImage file the program runs from: APPIMAGE, when it is an absolute path, the executable
// lies inside APPDIR (below it, not APPDIR itself) and some mount in `mountinfo` has APPDIR as its
// mount point (octal escapes such as \040 decoded). The root folder never counts as APPDIR.
// Otherwise none. Does not look at the file system.
[[nodiscard]] std::optional<std::filesystem::path> appimage_by_rule(const AppImageFacts& facts);

// The AppImage file this process runs from: appimage_by_rule over this process's facts, when that
// file is a regular file. Otherwise none: the program is a plain file (what /proc/self/exe names
// then lies inside the AppImage's read-only mount, if anywhere) and the variables are ignored.
// On Windows always none.
[[nodiscard]] std::optional<std::filesystem::path> running_appimage();

}  // namespace quorvel::platform
