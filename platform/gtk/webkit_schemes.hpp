// The two custom URI schemes of every web view: the page origin ("quorvel", answered by the page
// protocol) and the page-call channel ("ipc", answered by the bridge).
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/desktop.hpp"

namespace quorvel::platform::gtk {

inline constexpr const char* kPageScheme = "quorvel";
inline constexpr const char* kPageOrigin = "quorvel://localhost";
inline constexpr const char* kCallScheme = "ipc";
// Largest argument text a page call may carry.
inline constexpr std::size_t kMaxCallBody = 4u << 20;

// The page URL of an asset path such as "index.html".
std::string page_url(const std::string& asset_path);

// Which window's page a web view shows now; nullopt for a view that is not one of ours.
using CallerLookup = std::function<std::optional<PageRef>(WebKitWebView* view)>;

void register_page_scheme(WebKitWebContext* context, PageProtocolHandler handler);
void register_call_scheme(WebKitWebContext* context, PageCallHandler handler, CallerLookup lookup);

// Whether a call made with this page URI and this engine-set Origin header comes from the
// program's own pages.
[[nodiscard]] bool is_local_caller(const std::string& page_uri, const std::string& origin_header);

}  // namespace quorvel::platform::gtk
