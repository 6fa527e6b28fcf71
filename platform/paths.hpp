// The folders and the program file as the operating system names them, for code that has no
// desktop shell to ask (the update tool) and for the shells' own answers.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.hpp"

namespace quorvel::platform {

// The per-user roaming application-data folder (Linux: $XDG_DATA_HOME when it is absolute,
// otherwise ~/.local/share; Windows: the roaming AppData known folder, %APPDATA%).
[[nodiscard]] Result<std::filesystem::path> user_data_dir();

// The system's temporary folder (Linux: $TMPDIR or /tmp; Windows: GetTempPathW).
[[nodiscard]] Result<std::filesystem::path> temporary_dir();

// The running program's own executable file (Linux: what /proc/self/exe names, without the
// " (deleted)" the kernel appends once the file was replaced in place, so that the name is the
// path where the new program now is).
[[nodiscard]] Result<std::filesystem::path> own_executable();

// The program file this copy is updated as, the one place every shell and the update tool ask:
// the AppImage file when this process really runs from one (running_appimage), otherwise the
// own executable. Read it once at start: after a replacement in place the name stays right,
// and the restart starts the new program at the same path.
[[nodiscard]] Result<std::filesystem::path> program_file();

// The application data folder: user_data_dir() joined with the application identifier.
[[nodiscard]] Result<std::filesystem::path> app_data_dir_of(std::string_view identifier);

}  // namespace quorvel::platform
