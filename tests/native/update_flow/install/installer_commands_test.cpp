/*
 * Compares the command lines built for an MSI package run through msiexec and for a setup program
 * with exact strings; nothing is started. Program arguments in the MSI command pass through two
 * layers: each is quoted as a Windows argument, then the joined text is escaped as a property
 * value. The last test checks each layer alone.
 */
#include "update_flow/install/installer_commands.hpp"

#include <gtest/gtest.h>

namespace quorvel::update_flow {
namespace {

TEST(WindowsInstallerCommand, QuotesPackagePathAndProgramArguments) {
  // The argument Smith "Jr" v. State first gets outer quotes and \" inside; then every quote is
  // doubled, which gives \"" around Jr and "" at the ends.
  const auto command = windows_installer_command(
      std::string("C:\\Windows"), "C:\\Users\\Ann Lee\\AppData\\Local\\Temp\\Quorvel-0.3.0-installer1a2b.msi",
      InstallMode::Passive, {}, {"--matter", "Smith \"Jr\" v. State", "C:\\dir with space\\", "plain"});
  EXPECT_EQ(command.file, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(command.parameters,
            "/i \"C:\\Users\\Ann Lee\\AppData\\Local\\Temp\\Quorvel-0.3.0-installer1a2b.msi\" /passive "
            "/promptrestart AUTOLAUNCHAPP=True "
            "LAUNCHAPPARGS=\"--matter \"\"Smith \\\"\"Jr\\\"\" v. State\"\" \"\"C:\\dir with space\\\\\"\" "
            "plain\"");
}

TEST(WindowsInstallerCommand, ModesAndMissingSystemRoot) {
  // Without a system root the bare program name is used. Extra installer arguments go before
  // AUTOLAUNCHAPP.
  EXPECT_EQ(windows_installer_command(std::nullopt, "p.msi", InstallMode::Quiet, {"EXTRA=1"}, {}),
            (ShellOpenCommand{"msiexec.exe",
                              "/i \"p.msi\" /quiet /promptrestart EXTRA=1 AUTOLAUNCHAPP=True "
                              "LAUNCHAPPARGS=\"\""}));
  EXPECT_EQ(windows_installer_command(std::nullopt, "p.msi", InstallMode::BasicUi, {}, {}).parameters,
            "/i \"p.msi\" /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  EXPECT_EQ(install_mode_from("quiet"), InstallMode::Quiet);
  EXPECT_EQ(install_mode_from("basicUi"), InstallMode::BasicUi);
  // Unknown names fall back to Passive.
  EXPECT_EQ(install_mode_from("anything"), InstallMode::Passive);
}

TEST(SetupProgramCommand, ModeArgumentsThenUpdate) {
  EXPECT_EQ(setup_program_command("C:\\t\\s.exe", InstallMode::Passive, {}),
            (ShellOpenCommand{"C:\\t\\s.exe", "/P /UPDATE"}));
  EXPECT_EQ(setup_program_command("s.exe", InstallMode::Quiet, {"/X"}).parameters, "/S /UPDATE /X");
  // BasicUi adds no switch of its own here.
  EXPECT_EQ(setup_program_command("s.exe", InstallMode::BasicUi, {}).parameters, "/UPDATE");
}

TEST(WindowsArgumentQuoting, RoundTripsThroughTheStartupRules) {
  EXPECT_EQ(quote_windows_argument("plain"), "plain");
  // Without the quotes an empty argument would vanish from the command line.
  EXPECT_EQ(quote_windows_argument(""), "\"\"");
  EXPECT_EQ(quote_windows_argument("a b"), "\"a b\"");
  EXPECT_EQ(quote_windows_argument("a\\\\b"), "a\\\\b");  // backslashes not before a quote stay
  EXPECT_EQ(quote_windows_argument("say \"hi\""), "\"say \\\"hi\\\"\"");
  EXPECT_EQ(quote_windows_argument("end\\ "), "\"end\\ \"");
  // The last backslash is doubled because the closing quote follows it; a single one would turn
  // that quote into text.
  EXPECT_EQ(quote_windows_argument("dir\\ x\\"), "\"dir\\ x\\\\\"");
  EXPECT_EQ(escape_property_value("a\"b\"\""), "a\"\"b\"\"\"\"");
}

}  // namespace
}  // namespace quorvel::update_flow
