// Child processes on Windows: every argument reaches the child exactly as given, through
// CreateProcessW (waiting or detached) and through the shell's "open" verb with a parameter text
// quoted by the installer hand-over's rules; a program named without a folder is found the way
// "msiexec" is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/windows_command_line.hpp"
#include "win32_support.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

// Arguments that Windows quoting gets wrong when done naively.
const std::vector<std::string> kArguments = {
    "plain",
    "two words",
    "",
    "say \"hi\"",
    "trailing\\",
    "C:\\Program Files\\Quorvel\\",
    "back\\\\\"slash",
    "tab\there",
    "LAUNCHAPPARGS=\"a \"\"b\"\"\"",
    "\xC3\xBC\x6E\x69\x63\x6F\x64\x65 \xE2\x80\xA6",  // "ünicode …"
};

std::string bracketed(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) text += "[" + argument + "]\n";
  return text;
}

std::vector<std::string> with_output(const fs::path& out, const std::vector<std::string>& arguments) {
  std::vector<std::string> all{out.string()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return all;
}

TEST(Processes, RunAndWaitPassesEveryArgumentUnchanged) {
  test::ScratchFolder scratch;
  const fs::path out = scratch / L"arguments.txt";
  const auto exit_code = run_and_wait(test::helper_program("print-arguments"), with_output(out, kArguments));
  ASSERT_TRUE(exit_code) << exit_code.error().message;
  EXPECT_EQ(exit_code.value(), 0);
  EXPECT_EQ(test::read_whole(out), bracketed(kArguments));
}

TEST(Processes, DetachedChildGetsItsArgumentsAndOutlivesTheCall) {
  test::ScratchFolder scratch;
  const fs::path out = scratch / L"arguments.txt";
  ASSERT_TRUE(system_process_launcher().spawn_detached(test::helper_program("print-arguments"),
                                                       with_output(out, kArguments)));
  ASSERT_TRUE(test::wait_for_file(out));
  EXPECT_EQ(test::read_whole(out), bracketed(kArguments));
}

TEST(Processes, ShellOpenHandsOverOneParameterText) {
  test::ScratchFolder scratch;
  const fs::path out = scratch / L"arguments.txt";
  std::string parameters = quote_windows_argument(out.string());
  for (const auto& argument : kArguments) parameters += " " + quote_windows_argument(argument);
  ASSERT_TRUE(system_process_launcher().shell_open(test::helper_program("print-arguments"), parameters));
  ASSERT_TRUE(test::wait_for_file(out));
  EXPECT_EQ(test::read_whole(out), bracketed(kArguments));
}

TEST(Processes, ProgramsThatCannotStartAreErrors) {
  test::ScratchFolder scratch;
  const fs::path missing = scratch / L"missing.exe";
  EXPECT_FALSE(run_and_wait(missing, {}));
  EXPECT_FALSE(system_process_launcher().spawn_detached(missing, {}));
  EXPECT_FALSE(system_process_launcher().shell_open(missing, "/P"));
  EXPECT_FALSE(system_process_launcher().spawn_detached("quorvel-no-such-program", {}));
}

TEST(Processes, BareProgramNameIsFoundInTheSystemFolder) {
  // "msiexec" is started this way by the start-up installation; "cmd" answers quickly.
  const auto exit_code = run_and_wait("cmd", {"/c", "exit", "7"});
  ASSERT_TRUE(exit_code) << exit_code.error().message;
  EXPECT_EQ(exit_code.value(), 7);
}

}  // namespace
}  // namespace quorvel::platform
