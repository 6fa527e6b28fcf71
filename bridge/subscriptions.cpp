/*
 * Keeps a flat list of page, event and number entries behind one mutex: add appends, the removals
 * erase, and targets groups the matches by page for delivery. Results are returned by value, so a
 * caller works on them without the lock and may hold numbers that have been removed since.
 */
#include "bridge/subscriptions.hpp"

#include <algorithm>
#include <atomic>

namespace quorvel::bridge {

namespace {
// Shared by all Subscriptions objects, so numbers do not repeat between them.
std::atomic<SubscriptionId> next_id{1};
}  // namespace

SubscriptionId Subscriptions::add(const platform::PageRef& page, const std::string& event) {
  // Taken before the lock, so two concurrent adds may append their entries out of number order.
  SubscriptionId id = next_id.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  entries_.push_back({page, event, id});
  return id;
}

bool Subscriptions::remove(const platform::PageRef& page, SubscriptionId id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.id == id && e.page == page; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

void Subscriptions::remove_page(const platform::PageRef& page) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.page == page; });
}

std::vector<EventTarget> Subscriptions::targets(const std::string& event,
                                                const std::optional<std::string>& label) const {
  std::vector<EventTarget> result;
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_) {
    if (e.event != event || (label && e.page.label != *label)) continue;
    // Entries A1, B2, A3 for one event become {A, [1, 3]}, {B, [2]}.
    auto page =
        std::find_if(result.begin(), result.end(), [&](const EventTarget& t) { return t.page == e.page; });
    if (page == result.end()) {
      result.push_back({e.page, {e.id}});
    } else {
      page->ids.push_back(e.id);
    }
  }
  return result;
}

std::size_t Subscriptions::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace quorvel::bridge
