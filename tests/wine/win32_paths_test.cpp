// Folders and the program file as Windows names them.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/paths.hpp"
#include "platform/win32/win32_text.hpp"

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

// An unset variable and an empty one both come back as an empty string, because the call returns 0
// for each. On success the length leaves out the terminator, so the string holds the value alone.
std::wstring environment(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  return std::wstring(buffer, length);
}

TEST(Paths, DataFolderIsTheRoamingAppData) {
  const auto dir = user_data_dir();
  ASSERT_TRUE(dir) << dir.error().message;
  // equivalent asks whether both names lead to the same folder, so letter case or a trailing
  // separator makes no difference.
  EXPECT_TRUE(fs::equivalent(dir.value(), environment(L"APPDATA")));
}

TEST(Paths, TemporaryFolderIsTheSystemOne) {
  const auto dir = temporary_dir();
  ASSERT_TRUE(dir) << dir.error().message;
  EXPECT_TRUE(fs::is_directory(dir.value()));
  // GetTempPathW takes TMP first, then TEMP.
  const std::wstring named = environment(L"TMP").empty() ? environment(L"TEMP") : environment(L"TMP");
  EXPECT_TRUE(fs::equivalent(dir.value(), named)) << dir.value() << " / " << fs::path(named);
}

TEST(Paths, OwnExecutableIsThisTestProgram) {
  const auto self = own_executable();
  ASSERT_TRUE(self) << self.error().message;
  // The name is fixed here, so renaming the test program breaks this check.
  EXPECT_EQ(self.value().filename(), L"native_win32.exe");
  EXPECT_TRUE(fs::is_regular_file(self.value()));
}

TEST(Text, Utf16RoundTrip) {
  const std::string text = "\x51\x75\x6F\x72\x76\x65\x6C \xE2\x80\xA6 \xF0\x9F\x93\x81";  // "Quorvel … 📁"
  EXPECT_EQ(win32::narrow(win32::widen(text)), text);
  // Seven letters, a space, the ellipsis, a space and a surrogate pair: 7 + 1 + 1 + 1 + 2 = 12.
  EXPECT_EQ(win32::widen(text).size(), 12u);  // the folder sign takes two UTF-16 units
  EXPECT_EQ(win32::widen(""), L"");
}

}  // namespace
}  // namespace quorvel::platform
