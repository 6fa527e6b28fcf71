// Test helpers for the update-package tests: scratch folders, outside programs (minisign, zip,
// tar) run with an argument list, and signing keys made by the minisign tool at test time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Runs a program (looked up on PATH) with arguments in `directory` (the current one when empty);
// its output goes to `output` when given, else is discarded. Answers the exit code, -1 when it
// could not run or died of a signal.
int run_program(const std::vector<std::string>& command, const std::filesystem::path& directory = {},
                std::string* output = nullptr);

// How a child process ended and the most memory it held.
struct ChildEnd {
  bool exited = false;  // ended on its own, with `code`
  int code = -1;
  int signal = 0;      // the signal that ended it
  long peak_kib = 0;   // peak resident memory (of the process and its waited-for children)
  std::string output;  // stdout and stderr together
};
// Runs a program (looked up on PATH) with arguments in `directory` (the current one when empty).
ChildEnd run_child(const std::vector<std::string>& command, const std::filesystem::path& directory = {});

// Whether `name` is on PATH. A test skips without it, except under CI (CI=true), where the setup
// installs every tool the tests use: there a missing one fails the test that asked for it.
[[nodiscard]] bool have_program(const std::string& name);

// The names in a folder, sorted (none when it does not exist), and every path under it relative
// to it, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);
std::vector<std::string> files_under(const std::filesystem::path& dir);

std::string read_file(const std::filesystem::path& path);
// Creates missing parent folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string base64(const std::string& bytes);

// A minisign key pair made with `minisign -G -W` (no password).
class MinisignKey {
 public:
  explicit MinisignKey(const std::filesystem::path& folder);
  // The configured-key form: Base64 of the two-line public-key file.
  [[nodiscard]] std::string public_key_text() const { return base64(read_file(public_key_file_)); }
  [[nodiscard]] const std::filesystem::path& secret_key_file() const { return secret_key_file_; }
  [[nodiscard]] const std::filesystem::path& public_key_file() const { return public_key_file_; }

  // Signs the file with `minisign -S` (prehashed unless legacy) and the trusted comment; answers
  // the signature-text form: Base64 of the signature file.
  [[nodiscard]] std::string sign_file(const std::filesystem::path& file, const std::string& trusted_comment,
                                      bool legacy = false) const;
  [[nodiscard]] std::string sign(const std::string& package, const std::string& trusted_comment,
                                 bool legacy = false) const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path public_key_file_;
  std::filesystem::path secret_key_file_;
};

}  // namespace quorvel::test
