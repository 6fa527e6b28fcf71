// The two small windows opened from the Help menu: at most one of each, owned by the main window,
// of fixed size, with no menu bar and no minimise or maximise button.
#pragma once

#include <string>

#include "platform/desktop.hpp"

namespace quorvel::shell {

struct AuxWindowDescription {
  std::string label;
  std::string page;
  std::string title;
  double width = 0;  // logical pixels
  double height = 0;
};

[[nodiscard]] const AuxWindowDescription& updates_window_description();
[[nodiscard]] const AuxWindowDescription& about_window_description();

// Label neither empty nor "main", page and title not empty, finite sizes above zero.
[[nodiscard]] bool is_valid(const AuxWindowDescription& description);

inline constexpr const char* kChildWindowSpecError = "child window spec";

// The window the shell is asked to create for a description.
[[nodiscard]] platform::WindowDescription aux_window_attributes(const AuxWindowDescription& description);

// What open_or_focus did with a valid description.
enum class Opened { Created, BroughtForward };

// Brings an existing window of the description's label forward, or creates it. Fails with
// "child window spec" for an invalid description and with the shell's error when the main window
// is missing or the creation fails.
[[nodiscard]] platform::Result<Opened> open_or_focus(platform::Application& app,
                                                     const AuxWindowDescription& description);

}  // namespace quorvel::shell
