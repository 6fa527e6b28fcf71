/*
 * Places the main window at start-up, then shows it. The saved geometry wins when one of its
 * corners lies on a listed monitor; otherwise the primary monitor's logical size decides whether
 * the window is maximised. Once the window is found, every path ends in the request to show it.
 */
#include "shell/placement.hpp"

#include <cmath>
#include <system_error>
#include <vector>

#include "config/names.hpp"
#include "platform/files.hpp"
#include "shell/geometry_file.hpp"
#include "shell/monitor_geometry.hpp"

namespace quorvel::shell {

namespace {

constexpr double kSmallScreenWidth = 1280;
constexpr double kSmallScreenHeight = 800;

// A missing directory, an unreadable file and text that does not parse all give the same answer:
// nothing saved.
std::optional<SavedMainGeometry> read_saved_main_geometry(platform::Application& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::nullopt;
  auto text = platform::read_text_file(dir.value() / kWindowStateFileName);
  if (!text) return std::nullopt;
  return parse_saved_main_geometry(text.value());
}

double logical_side(std::uint32_t physical, double scale) {
  // Zero, subnormal, infinite and NaN factors are not normal, so the division below has a finite,
  // positive divisor.
  if (!std::isnormal(scale) || scale < 0) return physical;
  return std::floor(static_cast<double>(physical) / scale);
}

}  // namespace

bool is_small_screen(const platform::Monitor& primary) {
  // One short side is enough: 1920x1080 at 1.5 becomes 1280x720 and is small by its height, while
  // at 1.25 it becomes 1536x864 and is not.
  return logical_side(primary.size.width, primary.scale_factor) < kSmallScreenWidth ||
         logical_side(primary.size.height, primary.scale_factor) < kSmallScreenHeight;
}

void place_and_show_main_window(platform::Application& app) {
  platform::Window* main = app.window(std::string(config::kMainWindow));
  if (main == nullptr) return;
  const auto saved = read_saved_main_geometry(app);
  std::vector<platform::Monitor> monitors;
  // A failed listing leaves the list empty, so no saved rectangle passes the test below.
  if (auto listed = app.monitors()) monitors = listed.value();

  // The test always uses x/y, also for a maximised window.
  if (saved && rect_touches_any(SavedRect{saved->x, saved->y, saved->width, saved->height}, monitors)) {
    (void)main->set_outer_position(saved->maximized ? platform::PhysicalPosition{saved->prev_x, saved->prev_y}
                                                    : platform::PhysicalPosition{saved->x, saved->y});
    (void)main->set_inner_size({saved->width, saved->height});
    // Comes last, so that the position and size above are requested before the window is
    // maximised.
    if (saved->maximized) (void)main->maximize();
  } else if (auto primary = app.primary_monitor(); primary && primary.value()) {
    if (is_small_screen(*primary.value())) (void)main->maximize();
  }
  (void)main->show();
}

}  // namespace quorvel::shell
