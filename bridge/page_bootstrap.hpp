// The page side of the bridge: the script installed at document start in every page's top frame,
// and the scripts the native side runs in a page to hand it events.
#pragma once

#include <string>
#include <vector>

#include "bridge/subscriptions.hpp"

namespace quorvel::bridge {

// The script that installs the frozen `window.__quorvel` for a page of window `label`.
[[nodiscard]] std::string page_bootstrap_script(const std::string& label);

// The script that hands one event to the listed subscriptions of a page. `event` must be a
// valid event name and `payload_json` valid JSON.
[[nodiscard]] std::string event_delivery_script(const std::string& event,
                                                const std::vector<SubscriptionId>& ids,
                                                const std::string& payload_json);

}  // namespace quorvel::bridge
