// WebDriver access to the web views, in a build made for tests only (QUORVEL_AUTOMATION): the
// engine's automation session drives the main window's web view.
#include "platform/gtk/gtk_shell.hpp"

namespace quorvel::platform::gtk {

#ifdef QUORVEL_AUTOMATION
namespace {

WebKitWebView* answer_create_web_view(WebKitAutomationSession*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  auto* main_window = dynamic_cast<HostWindow*>(shell->window(shell->main_window_label()));
  return main_window != nullptr ? main_window->web_view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "quorvel");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(answer_create_web_view), self);
}

}  // namespace

void GtkShell::enable_automation() {
  webkit_web_context_set_automation_allowed(context_.get(), TRUE);
  g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
}
#else
void GtkShell::enable_automation() {}
#endif

}  // namespace quorvel::platform::gtk
