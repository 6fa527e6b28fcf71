/*
 * Runs outside programs as child processes for tests and builds minisign keys and signatures on
 * top of them, with small file helpers in between. Each run goes through run_child, which sends
 * the child's output to a temporary file and reads it back after the child ends; run_program
 * reduces that result to an exit code. A MinisignKey generates its pair on construction, and its
 * signing methods write the signature beside the signed file, then return that file as Base64.
 * Failed key generation or signing throws, while run_program reports failure through its return
 * value.
 */
#include "support/signing.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string_view>

#include "formats/base64.hpp"
#include "formats/bytes.hpp"

extern char** environ;

namespace quorvel::test {

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs the writable string, which then
  // holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ChildEnd run_child(const std::vector<std::string>& command, const std::filesystem::path& directory) {
  ChildEnd end;
  static std::atomic<int> counter{0};
  // The name is fixed before the fork so that parent and child agree on it; the process id and
  // counter keep separate runs apart.
  const auto capture = std::filesystem::temp_directory_path() /
                       ("quorvel-test-out-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  const pid_t child = ::fork();
  if (child < 0) return end;
  if (child == 0) {
    // A failed chdir or exec ends the child with 127, which the caller sees as an ordinary exit
    // code. _exit skips the exit handlers and stdio buffers copied from the parent.
    if (!directory.empty() && ::chdir(directory.c_str()) != 0) ::_exit(127);
    // A file, unlike a pipe, cannot fill up and block the child while the parent only waits.
    const int out = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::dup2(null_in, 0);
    std::vector<char*> argv;
    for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 can be interrupted by a signal, so it is tried again; it also fills in this child's
  // resource usage.
  while (::wait4(child, &status, 0, &usage) < 0) {
  }
  end.exited = WIFEXITED(status);
  if (end.exited) end.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  end.peak_kib = usage.ru_maxrss;
  end.output = read_file(capture);
  std::filesystem::remove(capture);
  return end;
}

int run_program(const std::vector<std::string>& command, const std::filesystem::path& directory,
                std::string* output) {
  auto end = run_child(command, directory);
  if (output != nullptr) *output = std::move(end.output);
  // A failed fork also gives -1, since exited keeps its default of false.
  return end.exited ? end.code : -1;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  // A missing folder gives an empty list here, whereas files_under throws for one.
  if (!std::filesystem::is_directory(dir)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> files_under(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    names.push_back(std::filesystem::relative(entry.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool have_program(const std::string& name) {
  // "command -v" is a shell builtin, hence the run through sh.
  if (run_program({"sh", "-c", "command -v " + name + " >/dev/null"}) == 0) return true;
  // ADD_FAILURE does not end the test, so the caller still gets false and can skip.
  if (const char* ci = std::getenv("CI"); ci != nullptr && std::string_view(ci) == "true")
    ADD_FAILURE() << name << " is not installed; under CI every tool the tests use must be";
  return false;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // A bare file name has an empty parent path, for which there is no folder to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string base64(const std::string& bytes) {
  return formats::encode_base64(formats::bytes_of(bytes));
}

MinisignKey::MinisignKey(const std::filesystem::path& folder)
    : folder_(folder), public_key_file_(folder / "key.pub"), secret_key_file_(folder / "key.sec") {
  std::filesystem::create_directories(folder);
  // -f lets minisign overwrite a key pair already in the folder.
  if (run_program({"minisign", "-G", "-W", "-f", "-p", public_key_file_.string(), "-s",
                   secret_key_file_.string()}) != 0) {
    throw std::runtime_error("minisign -G failed");
  }
}

std::string MinisignKey::sign_file(const std::filesystem::path& file, const std::string& trusted_comment,
                                   bool legacy) const {
  const auto signature = file.string() + ".minisig";
  std::vector<std::string> command = {"minisign", "-S",           "-s", secret_key_file_.string(),
                                      "-m",       file.string(),  "-x", signature,
                                      "-t",       trusted_comment};
  if (legacy) command.emplace_back("-l");
  if (run_program(command) != 0) throw std::runtime_error("minisign -S failed");
  return base64(read_file(signature));
}

std::string MinisignKey::sign(const std::string& package, const std::string& trusted_comment,
                              bool legacy) const {
  // The counter is shared by all keys, so successive packages get new names such as package-0.bin
  // and package-1.bin, and no signature replaces an earlier one.
  static std::atomic<int> counter{0};
  const auto file = folder_ / ("package-" + std::to_string(counter++) + ".bin");
  write_file(file, package);
  return sign_file(file, trusted_comment, legacy);
}

}  // namespace quorvel::test
