// The floor of the start-up and memory benchmarks: one plain GTK window with one WebKitGTK web
// view that loads the main page from a custom scheme answered by the same page protocol, and
// nothing else (no menu, no bridge, no page script of ours, no placement). It writes the same
// timing marks as the program when QUORVEL_PAINT_MARKS is set.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <libsoup/soup.h>
#include <cstdio>
#include <string>

#include "config/config.hpp"
#include "hosting/page_protocol.hpp"
#include "platform/gtk/paint_probe.hpp"

namespace {

quorvel::platform::PageProtocolHandler page_protocol;

void answer(WebKitURISchemeRequest* request, gpointer) {
  const quorvel::platform::PageResponse response = page_protocol(webkit_uri_scheme_request_get_uri(request));
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    if (name == "Content-Type") webkit_uri_scheme_response_set_content_type(reply, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  auto record = quorvel::config::build_record();
  if (!record) {
    std::fprintf(stderr, "%s\n", record.error().message.c_str());
    return 1;
  }
  page_protocol = quorvel::hosting::make_page_protocol_handler(record.value());
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "quorvel");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quorvel");
  webkit_web_context_register_uri_scheme(context, "quorvel", answer, nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  quorvel::platform::gtk::watch_first_paint(WEBKIT_WEB_VIEW(view), "main");
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "quorvel://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
