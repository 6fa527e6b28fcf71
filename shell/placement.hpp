// The main window's first placement at start-up: back where the geometry file says it was when
// that spot is still on a screen, otherwise maximised on a small primary monitor; then shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/desktop.hpp"

namespace quorvel::shell {

// The entry "main" of the geometry file as start-up placement reads it.
struct SavedMainGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool maximized = false;
  friend bool operator==(const SavedMainGeometry&, const SavedMainGeometry&) = default;
};

// Takes the entry "main" from the file's text: present only when the seven members exist with
// their types and ranges (integers without a fraction); other members are ignored.
[[nodiscard]] std::optional<SavedMainGeometry> parse_saved_main_geometry(std::string_view file_text);

// A primary monitor is small when its size in logical pixels (each side divided by the scale
// factor and rounded down; an abnormal scale factor leaves the physical size) is below 1280x800.
[[nodiscard]] bool is_small_screen(const platform::Monitor& primary);

// Places the window "main" and shows it. Every failure is absorbed: a failed request is dropped
// and the next one still runs; an unreadable geometry file selects the first-run path.
void place_and_show_main_window(platform::Application& app);

}  // namespace quorvel::shell
