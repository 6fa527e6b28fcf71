// The names of the bridge's operations and of the update commands, as the access table lists them.
#pragma once

#include <string_view>

namespace quorvel::config {

inline constexpr std::string_view kCheckForUpdate = "check_for_update";
inline constexpr std::string_view kDownloadUpdate = "download_update";
inline constexpr std::string_view kInstallUpdate = "install_update";

inline constexpr std::string_view kListen = "listen";
inline constexpr std::string_view kUnlisten = "unlisten";
inline constexpr std::string_view kEmit = "emit";
inline constexpr std::string_view kEmitTo = "emit_to";
inline constexpr std::string_view kRestart = "restart";
inline constexpr std::string_view kCloseWindow = "close_window";

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kUpdatesWindow = "updates";
inline constexpr std::string_view kAboutWindow = "about";

}  // namespace quorvel::config
