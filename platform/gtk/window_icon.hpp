// The default icon of every window, drawn at start-up.
#pragma once

namespace quorvel::platform::gtk {

void install_default_window_icon();

}  // namespace quorvel::platform::gtk
