// Whether a saved window rectangle is still on a screen: the rule shared by the main window's
// start-up placement and the geometry facility's restore.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/desktop.hpp"

namespace quorvel::shell {

// A rectangle in physical pixels; right and bottom edges are formed in 64-bit arithmetic so that
// no saved value can overflow.
struct SavedRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// True when the point lies inside the monitor: left <= px < left + width, top <= py < top + height.
[[nodiscard]] bool point_on_monitor(std::int64_t px, std::int64_t py, const platform::Monitor& monitor);

// True when one of the rectangle's four corners (x, y), (x + width, y), (x, y + height),
// (x + width, y + height) lies on the monitor.
[[nodiscard]] bool rect_touches_monitor(const SavedRect& rect, const platform::Monitor& monitor);

[[nodiscard]] bool rect_touches_any(const SavedRect& rect, const std::vector<platform::Monitor>& monitors);

}  // namespace quorvel::shell
