// The window geometry facility: remembers each window's size, position and maximised state in
// ".window-state.json" in the application data directory, restores windows from it when they are
// created, follows their moves and resizes, and writes the file once when the event loop ends.
//
// All entry points run on the main thread. The cache lock guards the records; the restoring flag
// is held while a restore's own requests are made, so that the moves and resizes they cause are
// not taken for the user's.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/desktop.hpp"
#include "shell/geometry_file.hpp"

namespace quorvel::shell {

// Remembered aspects, bit flags.
enum WindowAspect : std::uint32_t {
  kAspectSize = 1,
  kAspectPosition = 2,
  kAspectMaximized = 4,
  kAspectVisible = 8,
  kAspectDecorations = 16,
  kAspectFullscreen = 32,
};
inline constexpr std::uint32_t kRememberedAspects = kAspectSize | kAspectPosition | kAspectMaximized;
struct WindowStateOptions {
  std::uint32_t aspects = kRememberedAspects;
  std::string file_name{kWindowStateFileName};
  std::set<std::string> not_tracked;
  std::set<std::string> not_restored_at_creation;
};

// The options this program registers with: every aspect it remembers, every window tracked, the
// main window left to the start-up placement.
[[nodiscard]] WindowStateOptions program_window_state_options();

class WindowStateFacility {
 public:
  WindowStateFacility(platform::Application& app, WindowStateOptions options);

  // Reads the file into the cache; any failure leaves the cache empty and the file untouched.
  void load();
  // For every new window: restore unless exempt, make sure it has a record, start tracking it.
  void window_created(platform::Window& window);
  void window_event(const platform::WindowEvent& event);
  // Applies the window's record, or records its present state when it has none.
  void restore(platform::Window& window, std::uint32_t aspects);
  // Brings the records of open windows up to date and replaces the file.
  platform::Status save_all(std::uint32_t aspects);

  [[nodiscard]] std::optional<WindowRecord> record(const std::string& label) const;
  [[nodiscard]] WindowRecords records() const;
  [[nodiscard]] const std::string& file_name() const { return options_.file_name; }
  [[nodiscard]] std::uint32_t aspects() const { return options_.aspects; }

 private:
  [[nodiscard]] bool restoring() const { return restoring_.load(); }
  void on_resized(const platform::WindowEvent& event);
  void on_moved(const platform::WindowEvent& event);

  platform::Application& app_;
  WindowStateOptions options_;
  mutable std::mutex cache_mutex_;
  WindowRecords cache_;
  std::atomic<bool> restoring_{false};
  std::set<std::string> tracked_;
};

// Updates `record` from the window's present state (the close-request and exit rule): the
// maximised flag always; size and position only while the window is neither maximised nor
// minimised; a zero dimension keeps the old size. The first failing query ends the update.
platform::Status update_record_from_window(const platform::Window& window, std::uint32_t aspects,
                                           WindowRecord& record);

// Creates the facility with `options`, loads the file and hooks it to window creation, window
// events and the end of the event loop (save with the remembered aspects). Call it from
// ShellHooks::before_windows, before any window exists. A process that ends without the loop's
// end (an installer taking over) saves nothing.
std::shared_ptr<WindowStateFacility> register_window_state(
    platform::Application& app, WindowStateOptions options = program_window_state_options());

}  // namespace quorvel::shell
