// Shared by the win32 backend's tests: a scratch folder under the temporary folder, whole-file
// reads and writes, and the helper programs built beside the test executable.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/paths.hpp"

namespace quorvel::test {

class ScratchFolder {
 public:
  ScratchFolder() {
    const auto temp = platform::temporary_dir();
    path_ = (temp ? temp.value() : std::filesystem::path(L"C:\\")) /
            (L"quorvel-win32-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

inline std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_whole(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A program built beside this test executable (print-arguments.exe, sample-old.exe, ...).
inline std::filesystem::path helper_program(const std::string& name) {
  const auto self = platform::own_executable();
  return self ? self.value().parent_path() / (name + ".exe") : std::filesystem::path(name + ".exe");
}

// Waits up to ten seconds for a file that another process writes beside and renames into place.
// The name can appear a moment before the renaming process lets go of the file, so the file must
// also open for reading.
inline bool wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 1000; ++i) {
    if (std::filesystem::exists(path) && std::ifstream(path, std::ios::binary).is_open()) return true;
    Sleep(10);
  }
  return false;
}

}  // namespace quorvel::test
