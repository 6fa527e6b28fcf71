// How this program was started, as far as its updates care: from an AppImage or as a plain file.
#pragma once

#include <filesystem>
#include <optional>

namespace quorvel::platform {

// The AppImage file this process runs from: the value of the APPIMAGE variable, which the
// AppImage runtime sets, when it names a regular file. Otherwise none: the program is a plain
// file (what /proc/self/exe names then lies inside the AppImage's read-only mount, if anywhere).
[[nodiscard]] std::optional<std::filesystem::path> running_appimage();

}  // namespace quorvel::platform
