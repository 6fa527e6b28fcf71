/*
 * Opens a small auxiliary window, or brings it forward when it already exists. A description
 * passes through is_valid, becomes window attributes and goes to the application for creation.
 * Nothing is remembered here between calls: whether a window exists is asked of the application by
 * label each time.
 */
#include "shell/aux_windows.hpp"

#include <cmath>
#include <string>

#include "config/names.hpp"

namespace quorvel::shell {

namespace {

const std::string kMainLabel{config::kMainWindow};

// Focus comes last, after the window is restored and shown. Results are dropped, so a refused step
// does not change what open_or_focus reports.
void bring_forward(platform::Window& window) {
  (void)window.unminimize();
  (void)window.show();
  (void)window.set_focus();
}

}  // namespace

const AuxWindowDescription& updates_window_description() {
  static const AuxWindowDescription description{std::string(config::kUpdatesWindow), "updates.html",
                                                "Check for Updates", 480, 360};
  return description;
}

const AuxWindowDescription& about_window_description() {
  static const AuxWindowDescription description{std::string(config::kAboutWindow), "about.html", "About", 420,
                                                240};
  return description;
}

bool is_valid(const AuxWindowDescription& d) {
  auto positive = [](double v) { return std::isfinite(v) && v > 0; };
  return !d.label.empty() && d.label != kMainLabel && !d.page.empty() && !d.title.empty() &&
         positive(d.width) && positive(d.height);
}

platform::WindowDescription aux_window_attributes(const AuxWindowDescription& d) {
  platform::WindowDescription w;
  w.label = d.label;
  w.page = d.page;
  w.title = d.title;
  w.inner_size = {d.width, d.height};
  // Minimum and maximum both equal the initial size, so 480 by 360 is the one size allowed.
  w.min_inner_size = w.inner_size;
  w.max_inner_size = w.inner_size;
  w.resizable = false;
  w.minimizable = false;
  w.maximizable = false;
  w.closable = true;
  // Created hidden, so that open_or_focus can remove the menu and centre it before bring_forward
  // shows it.
  w.visible = false;
  w.focused = true;
  w.centered = true;
  w.own_menu = platform::Menu{};  // its own, empty: the application menu does not reach it
  w.owner_label = kMainLabel;
  return w;
}

platform::Result<Opened> open_or_focus(platform::Application& app, const AuxWindowDescription& description) {
  const bool exists = app.window(description.label) != nullptr;
  if (!is_valid(description)) return platform::Error{kChildWindowSpecError};
  if (exists) {
    if (auto* window = app.window(description.label)) bring_forward(*window);
    return Opened::BroughtForward;
  }
  // Needed only for creation, since the new window names the main window as its owner.
  if (app.window(kMainLabel) == nullptr) return platform::Error{"the main window does not exist"};
  auto created = app.create_window(aux_window_attributes(description));
  if (!created) return created.error();
  platform::Window& window = *created.value();
  (void)window.remove_menu();
  // Centring after creation overrides any position the geometry facility restored meanwhile.
  (void)window.center();
  bring_forward(window);
  return Opened::Created;
}

}  // namespace quorvel::shell
