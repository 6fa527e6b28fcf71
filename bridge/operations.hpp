// Names of the operations the bridge serves itself, as pages call them and as the access table
// lists them.
#pragma once

namespace quorvel::bridge::operations {

inline constexpr const char* kListen = "listen";
inline constexpr const char* kUnlisten = "unlisten";
inline constexpr const char* kEmit = "emit";
inline constexpr const char* kEmitTo = "emit_to";
inline constexpr const char* kRestart = "restart";
inline constexpr const char* kCloseWindow = "close_window";

inline constexpr const char* kCheckForUpdate = "check_for_update";
inline constexpr const char* kDownloadUpdate = "download_update";
inline constexpr const char* kInstallUpdate = "install_update";

}  // namespace quorvel::bridge::operations
