// The application handle of quorvel-update-tool: no windows, no menu, no pages. Events are
// printed as lines ("update-phase <payload>", "update-progress <payload>"), paths are the
// program's own.
#pragma once

#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace quorvel::update_flow::tool {

class HeadlessApplication final : public platform::Application {
 public:
  HeadlessApplication(std::string identifier, std::ostream& out);

  platform::Window* window(const std::string&) override { return nullptr; }
  std::vector<std::string> window_labels() const override { return {}; }
  platform::Result<platform::Window*> create_window(const platform::WindowDescription&) override;
  platform::Result<std::vector<platform::Monitor>> monitors() const override;
  platform::Result<std::optional<platform::Monitor>> primary_monitor() const override;
  platform::Status set_application_menu(const platform::Menu&) override;
  void on_menu_event(std::function<void(const std::string&)>) override {}
  void on_window_created(std::function<void(platform::Window&)>) override {}
  void on_window_event(std::function<void(const platform::WindowEvent&)>) override {}
  void on_exit(std::function<void()>) override {}
  void evaluate_in_page(const platform::PageRef&, std::string) override {}
  bool emit(const std::string& event, const std::string& payload_json) override;
  void set_event_sink(std::function<bool(const std::string&, const std::string&)>) override {}
  void post_to_main(std::function<void()> work) override { work(); }
  platform::Result<std::filesystem::path> app_data_dir() const override;
  platform::Result<std::filesystem::path> temp_dir() const override;
  platform::Result<std::filesystem::path> current_exe() const override;
  std::vector<std::string> arguments() const override { return {}; }
  void request_exit(int code) override;
  void request_restart() override;

  // An exit was requested (an installer took over): the tool runs no further steps.
  [[nodiscard]] bool exit_requested() const;
  // A restart was requested (the program file was replaced): the tool says so and stops.
  [[nodiscard]] bool restart_requested() const;
  // The program file that an installation on request replaces (default: this executable).
  void set_program(std::filesystem::path program);

  // Writes one line, whole, even when several threads print.
  void print(const std::string& line);

 private:
  std::string identifier_;
  std::ostream& out_;
  mutable std::mutex mutex_;
  bool exit_requested_ = false;
  bool restart_requested_ = false;
  std::filesystem::path program_;
};

}  // namespace quorvel::update_flow::tool
