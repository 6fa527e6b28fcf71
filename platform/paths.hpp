// The folders and the program file as the operating system names them, for code that has no
// desktop shell to ask (the update tool) and for the shells' own answers.
#pragma once

#include <filesystem>

#include "platform/desktop.hpp"

namespace quorvel::platform {

// The per-user roaming application-data folder (Linux: $XDG_DATA_HOME when it is absolute,
// otherwise ~/.local/share; Windows: the roaming AppData known folder, %APPDATA%).
[[nodiscard]] Result<std::filesystem::path> user_data_dir();

// The system's temporary folder (Linux: $TMPDIR or /tmp; Windows: GetTempPathW).
[[nodiscard]] Result<std::filesystem::path> temporary_dir();

// The running program's own executable file.
[[nodiscard]] Result<std::filesystem::path> own_executable();

}  // namespace quorvel::platform
