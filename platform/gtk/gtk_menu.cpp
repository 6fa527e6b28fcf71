/*
 * Turns a portable menu description into a GTK menu bar whose items report their id to one
 * handler. build_menu_bar walks the submenus and has build_item make each entry. A clickable entry
 * takes its own heap copy of id and handler as signal data, so neither the description nor the
 * caller's handler has to outlive the call.
 */
#include "platform/gtk/gtk_menu.hpp"

namespace quorvel::platform::gtk {

namespace {

struct ItemBinding {
  std::string id;
  MenuActivated activated;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* binding = static_cast<ItemBinding*>(data);
  // Copies: the handler may rebuild menus and free the binding.
  const std::string id = binding->id;
  const MenuActivated activated = binding->activated;
  if (activated) activated(id);
}

void free_binding(gpointer data, GClosure*) {
  delete static_cast<ItemBinding*>(data);
}

GtkWidget* build_item(const MenuItem& item, const MenuActivated& activated) {
  if (item.kind == MenuItem::Kind::Separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
  gtk_widget_set_sensitive(widget, item.enabled);
  // The connection owns the binding: GLib runs free_binding when the handler is disconnected,
  // which happens at the latest when the widget is finalized.
  g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), new ItemBinding{item.id, activated},
                        free_binding, GConnectFlags(0));
  return widget;
}

}  // namespace

GtkWidget* build_menu_bar(const Menu& menu, const MenuActivated& activated) {
  if (menu.submenus.empty()) return nullptr;
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& submenu : menu.submenus) {
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.text.c_str());
    gtk_widget_set_sensitive(top, submenu.enabled);
    GtkWidget* dropdown = gtk_menu_new();
    for (const MenuItem& item : submenu.items) {
      gtk_menu_shell_append(GTK_MENU_SHELL(dropdown), build_item(item, activated));
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), dropdown);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  // GTK 3 widgets start hidden, so the bar and its items need showing before they can appear.
  gtk_widget_show_all(bar);
  return bar;
}

}  // namespace quorvel::platform::gtk
