/*
 * Confines a web view by answering WebKit and GTK signals before their default behaviour runs.
 * contain_web_view connects the policy, window-creation and drag handlers to one view, while
 * refuse_downloads connects to the context, because that is where WebKit reports downloads.
 * Navigations are judged with is_page_origin_uri, and page_origin_patterns builds its pattern from
 * the same kPageOrigin constant. The handlers share no state, so they are connected with null user
 * data.
 */
#include "platform/gtk/web_view_containment.hpp"

#include "platform/gtk/webkit_schemes.hpp"

namespace quorvel::platform::gtk {

namespace {

// A missing action, request or URI counts as leaving the origin, so a navigation that cannot be
// read is refused.
bool request_stays_home(WebKitNavigationPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr && is_page_origin_uri(uri);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      if (request_stays_home(WEBKIT_NAVIGATION_POLICY_DECISION(decision))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      // TRUE tells WebKit that the decision is made; after FALSE its default handling would go on
      // to decide.
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // What the engine cannot show it would hand to the download machinery.
      if (webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open, target=_blank and the like: no view is made, so the page gets null.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  // An action of 0 tells the drag source that nothing can be dropped here.
  gdk_drag_status(context, GdkDragAction(0), time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

}  // namespace

bool is_page_origin_uri(const std::string& uri) {
  const std::string prefix = std::string(kPageOrigin) + "/";
  return uri.compare(0, prefix.size(), prefix) == 0;
}

void contain_web_view(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  // Connected ahead of the view's own handlers, which would take the drop; answering here ends
  // the signal's emission.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
}

void refuse_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

const char* const* page_origin_patterns() {
  // Both statics live until the program ends, so callers may keep the null-terminated array. The
  // string must be built first, because the array points into it.
  static const std::string pattern = std::string(kPageOrigin) + "/*";
  static const char* const patterns[] = {pattern.c_str(), nullptr};
  return patterns;
}

}  // namespace quorvel::platform::gtk
