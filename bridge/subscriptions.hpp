// Event subscriptions of the open pages: which page document listens to which event name under
// which number. Numbers are unique within the process. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace quorvel::bridge {

using SubscriptionId = std::uint64_t;

// The subscriptions of one page for one event, in the order they were made.
struct EventTarget {
  platform::PageRef page;
  std::vector<SubscriptionId> ids;
};

class Subscriptions {
 public:
  SubscriptionId add(const platform::PageRef& page, const std::string& event);
  // Ends a subscription of `page`; a number that belongs to another page is left alone.
  bool remove(const platform::PageRef& page, SubscriptionId id);
  // Ends every subscription of the page document.
  void remove_page(const platform::PageRef& page);
  // Pages listening to `event` (only those of window `label` when given), in the order in which
  // each page first subscribed.
  [[nodiscard]] std::vector<EventTarget> targets(
      const std::string& event, const std::optional<std::string>& label = std::nullopt) const;
  [[nodiscard]] std::size_t size() const;

 private:
  struct Entry {
    platform::PageRef page;
    std::string event;
    SubscriptionId id;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // in creation order
};

}  // namespace quorvel::bridge
