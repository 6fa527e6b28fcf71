// The main window's first placement at start-up: back where the geometry file says it was when
// that spot is still on a screen, otherwise maximised on a small primary monitor; then shown.
#pragma once

#include "platform/desktop.hpp"
#include "shell/geometry_file.hpp"

namespace quorvel::shell {

// A primary monitor is small when its size in logical pixels (each side divided by the scale
// factor and rounded down; an abnormal scale factor leaves the physical size) is below 1280x800.
[[nodiscard]] bool is_small_screen(const platform::Monitor& primary);

// Places the window "main" and shows it. Every failure is absorbed: a failed request is dropped
// and the next one still runs; an unreadable geometry file selects the first-run path.
void place_and_show_main_window(platform::Application& app);

}  // namespace quorvel::shell
