// The default icon of every window.
#pragma once

#include <string>

namespace quorvel::platform::gtk {

// Installs `png` (PNG bytes) as every window's default icon; when it is empty or cannot be
// decoded, a drawn stand-in mark.
void install_default_window_icon(const std::string& png);

}  // namespace quorvel::platform::gtk
