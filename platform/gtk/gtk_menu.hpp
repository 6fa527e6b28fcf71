// Native menu bars built from the portable menu description.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "platform/desktop.hpp"

namespace quorvel::platform::gtk {

using MenuActivated = std::function<void(const std::string& item_id)>;

// A GtkMenuBar for `menu`, or nullptr for a menu without submenus (no bar is shown then).
// Texts are shown as they are: no mnemonic or accelerator parsing.
GtkWidget* build_menu_bar(const Menu& menu, const MenuActivated& activated);

}  // namespace quorvel::platform::gtk
