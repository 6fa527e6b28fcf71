// The command lines that hand an update to the Windows Installer or to the setup program. Pure
// functions: they are built the same on every platform and only started through the platform's
// process launcher, where a launch on a system without these installers fails.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::update_flow {

enum class InstallMode { BasicUi, Quiet, Passive };

// "passive" when the text names no mode.
[[nodiscard]] InstallMode install_mode_from(std::string_view text);

// A file handed to the system shell's "open" verb with one parameter text.
struct ShellOpenCommand {
  std::string file;
  std::string parameters;
  friend bool operator==(const ShellOpenCommand&, const ShellOpenCommand&) = default;
};

// msiexec.exe under SYSTEMROOT\System32 ("msiexec.exe" alone without SYSTEMROOT) with
// /i "<package>", the mode's arguments, /promptrestart, the extra arguments, AUTOLAUNCHAPP=True and
// LAUNCHAPPARGS="<the program's arguments>".
[[nodiscard]] ShellOpenCommand windows_installer_command(const std::optional<std::string>& system_root,
                                                         const std::string& package_path, InstallMode mode,
                                                         const std::vector<std::string>& extra_arguments,
                                                         const std::vector<std::string>& program_arguments);

// The setup program itself with the mode's arguments, /UPDATE and the extra arguments.
[[nodiscard]] ShellOpenCommand setup_program_command(const std::string& setup_path, InstallMode mode,
                                                     const std::vector<std::string>& extra_arguments);

// One argument quoted so that a Windows program's start-up code reads it back unchanged.
[[nodiscard]] std::string quote_windows_argument(std::string_view argument);

// A text as the inside of a quoted Windows Installer property value: quotation marks doubled.
[[nodiscard]] std::string escape_property_value(std::string_view text);

// The fixed hand-over of the start-up step, independent of the install mode.
inline constexpr std::string_view kStartupMsiexec = "msiexec";
[[nodiscard]] std::vector<std::string> startup_msiexec_arguments(const std::string& package_path);
[[nodiscard]] std::vector<std::string> startup_setup_arguments();

}  // namespace quorvel::update_flow
