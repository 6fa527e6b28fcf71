/*
 * Answers the update flow's platform calls without a display. Window, monitor and menu requests
 * fail with one shared error, and events become lines on the given stream. Exit and restart
 * requests only set flags that the caller must poll; nothing here ends or starts a process. One
 * mutex guards both the flags and the output.
 */
#include "update_flow/tool/headless_application.hpp"

#include <cstdlib>
#include <ostream>

#include "platform/paths.hpp"

namespace quorvel::update_flow::tool {
namespace {

platform::Error unsupported() {
  return platform::Error{"the update tool has no windows"};
}

}  // namespace

// Keeps a reference to the stream, so the stream must outlive this object.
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

// Takes no lock itself: print() locks the non-recursive mutex, and holding it here would deadlock.
bool HeadlessApplication::emit(const std::string& event, const std::string& payload_json) {
  print(event + " " + payload_json);
  return true;
}

platform::Result<std::filesystem::path> HeadlessApplication::app_data_dir() const {
  return platform::app_data_dir_of(identifier_);
}

platform::Result<std::filesystem::path> HeadlessApplication::temp_dir() const {
  return platform::temporary_dir();
}

// A path given to set_program() wins; while it is empty, the platform names the running program's
// file.
platform::Result<std::filesystem::path> HeadlessApplication::current_exe() const {
  if (!program_.empty()) return program_;
  return platform::program_file();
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

// Not under the mutex, so call it before other threads can reach current_exe().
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
