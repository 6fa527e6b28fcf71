#include "update_flow/tool/headless_application.hpp"

#include "platform/own_program.hpp"

#include <cstdlib>
#include <ostream>

namespace quorvel::update_flow::tool {
namespace {

platform::Error unsupported() {
  return platform::Error{"the update tool has no windows"};
}

}  // namespace

HeadlessApplication::HeadlessApplication(std::string identifier, std::ostream& out)
    : identifier_(std::move(identifier)), out_(out) {}

platform::Result<platform::Window*> HeadlessApplication::create_window(const platform::WindowDescription&) {
  return unsupported();
}

platform::Result<std::vector<platform::Monitor>> HeadlessApplication::monitors() const {
  return unsupported();
}

platform::Result<std::optional<platform::Monitor>> HeadlessApplication::primary_monitor() const {
  return unsupported();
}

platform::Status HeadlessApplication::set_application_menu(const platform::Menu&) {
  return unsupported();
}

bool HeadlessApplication::emit(const std::string& event, const std::string& payload_json) {
  print(event + " " + payload_json);
  return true;
}

// The per-user data folder as the desktop backend resolves it on Linux: $XDG_DATA_HOME when it
// is an absolute path, otherwise ~/.local/share; the identifier is joined to it.
platform::Result<std::filesystem::path> HeadlessApplication::app_data_dir() const {
  if (const char* xdg = std::getenv("XDG_DATA_HOME");
      xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    return std::filesystem::path(xdg) / identifier_;
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home) / ".local" / "share" / identifier_;
  }
  return platform::Error{"no home folder"};
}

platform::Result<std::filesystem::path> HeadlessApplication::temp_dir() const {
  std::error_code error;
  auto dir = std::filesystem::temp_directory_path(error);
  if (error) return platform::Error{error.message()};
  return dir;
}

platform::Result<std::filesystem::path> HeadlessApplication::current_exe() const {
  if (!program_.empty()) return program_;
  if (auto appimage = platform::running_appimage()) return *appimage;
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return platform::Error{error.message()};
  return exe;
}

void HeadlessApplication::request_exit(int) {
  std::lock_guard lock(mutex_);
  exit_requested_ = true;
}

void HeadlessApplication::request_restart() {
  // The tool does not start itself again; it prints "restart" and stops instead.
  std::lock_guard lock(mutex_);
  restart_requested_ = true;
}

bool HeadlessApplication::restart_requested() const {
  std::lock_guard lock(mutex_);
  return restart_requested_;
}

void HeadlessApplication::set_program(std::filesystem::path program) {
  program_ = std::move(program);
}

bool HeadlessApplication::exit_requested() const {
  std::lock_guard lock(mutex_);
  return exit_requested_;
}

void HeadlessApplication::print(const std::string& line) {
  std::lock_guard lock(mutex_);
  out_ << line << '\n';
  out_.flush();
}

}  // namespace quorvel::update_flow::tool
