/*
 * Builds the texts that start an update through msiexec or a setup program, without starting
 * anything itself. The two shell-open builders begin with the switches of the chosen mode, add the
 * fixed update switches and the caller's extra arguments, and join it all into one parameter text.
 * The two start-up builders return argument lists instead, with the passive switches built in.
 */
#include "update_flow/install/installer_commands.hpp"

#include "platform/windows_command_line.hpp"

namespace quorvel::update_flow {
namespace {

std::vector<std::string> msi_mode_arguments(InstallMode mode) {
  switch (mode) {
    case InstallMode::BasicUi:
      return {"/qb+"};
    case InstallMode::Quiet:
      return {"/quiet"};
    case InstallMode::Passive:
      return {"/passive"};
  }
  return {"/passive"};
}

std::vector<std::string> setup_mode_arguments(InstallMode mode) {
  switch (mode) {
    case InstallMode::BasicUi:
      return {};
    case InstallMode::Quiet:
      return {"/S"};
    case InstallMode::Passive:
      return {"/P"};
  }
  return {"/P"};
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    // Parts go in as they are, so one that contains spaces must arrive already quoted.
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

}  // namespace

InstallMode install_mode_from(std::string_view text) {
  if (text == "basicUi") return InstallMode::BasicUi;
  if (text == "quiet") return InstallMode::Quiet;
  // The match is exact and case-sensitive, so "Quiet" or an empty text also ends up as Passive.
  return InstallMode::Passive;
}

std::string quote_windows_argument(std::string_view argument) {
  return platform::quote_windows_argument(argument);
}

std::string escape_property_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out;
}

ShellOpenCommand windows_installer_command(const std::optional<std::string>& system_root,
                                           const std::string& package_path, InstallMode mode,
                                           const std::vector<std::string>& extra_arguments,
                                           const std::vector<std::string>& program_arguments) {
  ShellOpenCommand command;
  command.file = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
  std::vector<std::string> arguments = {"/i", "\"" + package_path + "\""};
  for (auto& a : msi_mode_arguments(mode)) arguments.push_back(std::move(a));
  arguments.emplace_back("/promptrestart");
  arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
  arguments.emplace_back("AUTOLAUNCHAPP=True");
  std::vector<std::string> quoted;
  for (const auto& a : program_arguments) quoted.push_back(quote_windows_argument(a));
  // Two layers of quoting: each argument is quoted for the started program, then the quotation
  // marks of the joined text are doubled for the property. An argument quoted as "a b" gives
  // LAUNCHAPPARGS="""a b""".
  arguments.push_back("LAUNCHAPPARGS=\"" + escape_property_value(join(quoted)) + "\"");
  command.parameters = join(arguments);
  return command;
}

ShellOpenCommand setup_program_command(const std::string& setup_path, InstallMode mode,
                                       const std::vector<std::string>& extra_arguments) {
  std::vector<std::string> arguments = setup_mode_arguments(mode);
  arguments.emplace_back("/UPDATE");
  arguments.insert(arguments.end(), extra_arguments.begin(), extra_arguments.end());
  return ShellOpenCommand{setup_path, join(arguments)};
}

std::vector<std::string> startup_msiexec_arguments(const std::string& package_path) {
  // The path stays unquoted because it is a list element of its own, unlike in
  // windows_installer_command, where it becomes part of one text.
  return {"/i", package_path, "/passive", "/promptrestart", "AUTOLAUNCHAPP=True"};
}

std::vector<std::string> startup_setup_arguments() {
  return {"/P", "/R", "/UPDATE"};
}

}  // namespace quorvel::update_flow
