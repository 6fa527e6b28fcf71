// Keeps every web view on the program's own page origin: it navigates nowhere else, opens no
// windows, saves no downloads and takes no drops.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace quorvel::platform::gtk {

// Whether a URI names a document of the page origin ("quorvel://localhost/...").
[[nodiscard]] bool is_page_origin_uri(const std::string& uri);

// Refuses, for this view: navigations off the page origin (links, script, dropped links and
// files, redirects), new-window requests of every kind, responses the engine cannot show (which
// it would otherwise save as downloads), and drag-and-drop onto the view.
void contain_web_view(WebKitWebView* view);

// Cancels every download the context starts (a page's download attribute, a download request).
void refuse_downloads(WebKitWebContext* context);

// URL patterns for user scripts and style sheets that belong to the page origin only.
[[nodiscard]] const char* const* page_origin_patterns();

}  // namespace quorvel::platform::gtk
