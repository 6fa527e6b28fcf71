/*
 * Decides whether a saved rectangle is on a screen by testing its four corners against the
 * monitors' areas. Only corners count: a rectangle reaching past a monitor on all sides does not
 * touch it.
 */
#include "shell/monitor_geometry.hpp"

#include <algorithm>

namespace quorvel::shell {

bool point_on_monitor(std::int64_t px, std::int64_t py, const platform::Monitor& monitor) {
  const std::int64_t left = monitor.position.x;
  const std::int64_t top = monitor.position.y;
  const std::int64_t right = left + static_cast<std::int64_t>(monitor.size.width);
  const std::int64_t bottom = top + static_cast<std::int64_t>(monitor.size.height);
  // The far edges are outside: on a monitor at x 0 with width 1920, px 1919 is on it and 1920 is
  // not.
  return left <= px && px < right && top <= py && py < bottom;
}

bool rect_touches_monitor(const SavedRect& rect, const platform::Monitor& monitor) {
  const std::int64_t left = rect.x;
  const std::int64_t top = rect.y;
  const std::int64_t right = left + static_cast<std::int64_t>(rect.width);
  const std::int64_t bottom = top + static_cast<std::int64_t>(rect.height);
  return point_on_monitor(left, top, monitor) || point_on_monitor(right, top, monitor) ||
         point_on_monitor(left, bottom, monitor) || point_on_monitor(right, bottom, monitor);
}

bool rect_touches_any(const SavedRect& rect, const std::vector<platform::Monitor>& monitors) {
  // An empty monitor list gives false.
  return std::any_of(monitors.begin(), monitors.end(),
                     [&](const platform::Monitor& m) { return rect_touches_monitor(rect, m); });
}

}  // namespace quorvel::shell
