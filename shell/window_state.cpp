/*
 * Keeps one geometry record per window label in a cache that is loaded from the file at
 * registration, changed by window events and written back at exit. A new window is restored or
 * recorded as it is, and only then tracked; events of untracked labels are dropped. Moves and
 * resizes are recorded as they arrive, while the maximised flag is refreshed at a close request
 * and at saving. The mutex covers the cache, and the atomic flag silences the move and resize
 * handlers during a restore.
 */
#include "shell/window_state.hpp"

#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "config/names.hpp"
#include "formats/bytes.hpp"
#include "platform/files.hpp"
#include "shell/monitor_geometry.hpp"

namespace quorvel::shell {

namespace {

// Holds the restoring flag for the length of a restore. Restores run on the main thread only, so
// waiting here never spins in practice; the flag is what the event handlers look at.
class RestoringGuard {
 public:
  // The exchange returns the old value, so the loop ends for the one caller that turned false into
  // true.
  explicit RestoringGuard(std::atomic<bool>& flag) : flag_(flag) {
    while (flag_.exchange(true)) std::this_thread::yield();
  }
  ~RestoringGuard() { flag_.store(false); }
  // A copy's destructor would clear the flag while the original's restore is still running.
  RestoringGuard(const RestoringGuard&) = delete;
  RestoringGuard& operator=(const RestoringGuard&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

WindowStateOptions program_window_state_options() {
  WindowStateOptions options;
  // Only the restore is skipped: the window still gets a record and is tracked, so its changes
  // reach the file.
  options.not_restored_at_creation.insert(std::string(config::kMainWindow));
  return options;
}

platform::Status update_record_from_window(const platform::Window& window, std::uint32_t aspects,
                                           WindowRecord& record) {
  const bool wants_size = (aspects & kAspectSize) != 0;
  const bool wants_position = (aspects & kAspectPosition) != 0;
  const bool wants_maximized = (aspects & kAspectMaximized) != 0;
  bool maximized = false;
  bool minimized = false;
  // Size and position need this answer too, because it helps decide whether the window is in its
  // normal state.
  if (wants_size || wants_position || wants_maximized) {
    auto answer = window.is_maximized();
    if (!answer.ok()) return answer.error();
    maximized = answer.value();
  }
  if (wants_size || wants_position) {
    auto answer = window.is_minimized();
    if (!answer.ok()) return answer.error();
    minimized = answer.value();
  }
  // Stored before the size and position queries: if one of those fails, the new flag stays beside
  // the older geometry.
  if (wants_maximized) record.maximized = maximized;
  const bool normal = !maximized && !minimized;
  if (wants_size && normal) {
    auto size = window.inner_size();
    if (!size) return size.error();
    if (size.value().width > 0 && size.value().height > 0) {
      record.width = size.value().width;
      record.height = size.value().height;
    }
  }
  if (wants_position && normal) {
    auto position = window.outer_position();
    if (!position) return position.error();
    // prev_x and prev_y are left alone here; on_moved shifts them.
    record.x = position.value().x;
    record.y = position.value().y;
  }
  return platform::ok_status();
}

WindowStateFacility::WindowStateFacility(platform::Application& app, WindowStateOptions options)
    : app_(app), options_(std::move(options)) {}

void WindowStateFacility::load() {
  WindowRecords loaded;
  if (auto dir = app_.app_data_dir()) {
    const auto path = dir.value() / options_.file_name;
    // With an error code, exists() reports a failure as false instead of throwing, so it counts as
    // no file.
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
      if (auto text = platform::read_text_file(path)) {
        if (auto parsed = parse_window_records(text.value())) loaded = std::move(*parsed);
      }
    }
  }
  // The file was read and parsed into a local, so the lock is held only for the swap, which also
  // replaces the old records when loading failed.
  std::lock_guard lock(cache_mutex_);
  cache_ = std::move(loaded);
}

void WindowStateFacility::window_created(platform::Window& window) {
  const std::string label = window.label();
  if (options_.not_tracked.count(label) > 0) return;
  // Must finish before the lock below is taken: restore locks the same mutex, which is not
  // recursive.
  if (options_.not_restored_at_creation.count(label) == 0) restore(window, options_.aspects);
  {
    std::lock_guard lock(cache_mutex_);
    // Creates a default record when restore was skipped or gave up on a failed query.
    WindowRecord& record = cache_[label];
    // A window that is maximised before it ever has a size of its own (the first start on a
    // small screen) would otherwise save width and height 0: it keeps the size it was given.
    if ((options_.aspects & kAspectSize) != 0 && record.width == 0 && record.height == 0) {
      if (auto size = window.inner_size(); size && size.value().width != 0 && size.value().height != 0) {
        record.width = size.value().width;
        record.height = size.value().height;
      }
    }
  }
  // Comes last: until the label is in this set, window_event drops its events, including those the
  // restore may cause at once.
  tracked_.insert(label);
}

void WindowStateFacility::restore(platform::Window& window, std::uint32_t aspects) {
  // The flag is raised before the mutex is taken, and the mutex stays held during the window
  // requests below. Should a request deliver its move or resize event at once, the handler sees
  // the flag and returns before it tries to lock; without that check it would block on a mutex its
  // own thread holds.
  RestoringGuard restoring(restoring_);
  std::lock_guard lock(cache_mutex_);
  const std::string label = window.label();
  auto found = cache_.find(label);
  // A fresh record counts as no record, so it is replaced from the window further down.
  if (found != cache_.end() && !found->second.is_fresh()) {
    const WindowRecord saved = found->second;
    if (aspects & kAspectPosition) {
      auto monitors = app_.monitors();
      const SavedRect rect{saved.x, saved.y, saved.width, saved.height};
      // Off every attached monitor the position is left to the system.
      if (monitors && rect_touches_any(rect, monitors.value())) {
        (void)window.set_outer_position(saved.maximized
                                            ? platform::PhysicalPosition{saved.prev_x, saved.prev_y}
                                            : platform::PhysicalPosition{saved.x, saved.y});
      }
    }
    if (aspects & kAspectSize) (void)window.set_inner_size({saved.width, saved.height});
    // Requested last, after the position and size the window has when it is not maximised.
    if ((aspects & kAspectMaximized) && saved.maximized) (void)window.maximize();
    return;
  }
  // No saved state yet: what the window is now becomes its record.
  WindowRecord present;
  // Each failing query returns before the store at the end, so a half-filled record never enters
  // the cache.
  if (aspects & kAspectSize) {
    auto size = window.inner_size();
    if (!size) return;
    present.width = size.value().width;
    present.height = size.value().height;
  }
  if (aspects & kAspectPosition) {
    auto position = window.outer_position();
    if (!position) return;
    present.x = position.value().x;
    present.y = position.value().y;
  }
  if (aspects & kAspectMaximized) {
    auto maximized = window.is_maximized();
    if (!maximized.ok()) return;
    present.maximized = maximized.value();
  }
  cache_[label] = present;
}

void WindowStateFacility::window_event(const platform::WindowEvent& event) {
  if (tracked_.count(event.label) == 0) return;
  switch (event.kind) {
    case platform::WindowEvent::Kind::Resized:
      on_resized(event);
      break;
    case platform::WindowEvent::Kind::Moved:
      on_moved(event);
      break;
    case platform::WindowEvent::Kind::CloseRequested:
      // The window can still be queried here. Once it is gone, save_all finds nothing under the
      // label and writes what was stored now.
      if (auto* window = app_.window(event.label)) {
        std::lock_guard lock(cache_mutex_);
        (void)update_record_from_window(*window, options_.aspects, cache_[event.label]);
      }
      break;
    case platform::WindowEvent::Kind::Destroyed:
      // The record stays; a window created later under this label is tracked anew.
      tracked_.erase(event.label);
      break;
  }
}

void WindowStateFacility::on_resized(const platform::WindowEvent& event) {
  // The restoring check has to stay ahead of the lock, since a restore holds the mutex while it
  // makes its requests.
  if ((options_.aspects & kAspectSize) == 0 || restoring()) return;
  auto* window = app_.window(event.label);
  if (window == nullptr) return;
  // Only a window in its normal state has a size of its own to keep; when either state cannot
  // be read, the size is not recorded.
  const auto minimized = window->is_minimized();
  const auto maximized = window->is_maximized();
  const bool normal = minimized.ok() && maximized.ok() && !minimized.value() && !maximized.value();
  if (!normal) return;
  // A zero side would lose the last usable size, so the record keeps what it had.
  if (event.size.width == 0 || event.size.height == 0) return;
  std::lock_guard lock(cache_mutex_);
  auto& record = cache_[event.label];
  record.width = event.size.width;
  record.height = event.size.height;
}

void WindowStateFacility::on_moved(const platform::WindowEvent& event) {
  if ((options_.aspects & kAspectPosition) == 0 || restoring()) return;
  auto* window = app_.window(event.label);
  if (window == nullptr) return;
  const auto minimized = window->is_minimized();
  // An unreadable state is treated like a minimised one: the move is not recorded.
  if (!minimized.ok() || minimized.value()) return;
  // A maximised window still records its moves: prev_x/prev_y keep where it was before.
  std::lock_guard lock(cache_mutex_);
  auto& record = cache_[event.label];
  // Shift first, then overwrite. A window at (100, 80) that moves to (0, 0) on being maximised
  // ends with prev (100, 80) and x/y (0, 0); a later restore moves it to (100, 80) before
  // maximising it.
  record.prev_x = record.x;
  record.prev_y = record.y;
  record.x = event.position.x;
  record.y = event.position.y;
}

platform::Status WindowStateFacility::save_all(std::uint32_t aspects) {
  auto dir = app_.app_data_dir();
  // Without a directory to write to, the records are not refreshed either.
  if (!dir) return dir.error();
  std::lock_guard lock(cache_mutex_);
  for (auto& [label, record] : cache_) {
    // Closed windows keep what their close request stored; records of windows that did not
    // open in this run go back unchanged.
    if (auto* window = app_.window(label)) (void)update_record_from_window(*window, aspects, record);
  }
  std::error_code ec;
  // A directory that already exists is not an error; a real failure returns before the file is
  // touched.
  std::filesystem::create_directories(dir.value(), ec);
  if (ec) return platform::Error{"cannot create " + dir.value().string() + ": " + ec.message()};
  return platform::replace_file(dir.value() / options_.file_name,
                                formats::bytes_of(serialize_window_records(cache_)));
}

std::optional<WindowRecord> WindowStateFacility::record(const std::string& label) const {
  std::lock_guard lock(cache_mutex_);
  auto found = cache_.find(label);
  if (found == cache_.end()) return std::nullopt;
  // Returned by value, so the caller holds nothing that points into the cache once the lock is
  // released.
  return found->second;
}

WindowRecords WindowStateFacility::records() const {
  std::lock_guard lock(cache_mutex_);
  return cache_;
}

std::shared_ptr<WindowStateFacility> register_window_state(platform::Application& app,
                                                           WindowStateOptions options) {
  // The three hooks share ownership, so the facility lives as long as they do even if the caller
  // drops the result. It refers to `app` without owning it.
  auto facility = std::make_shared<WindowStateFacility>(app, std::move(options));
  // Loaded before the hooks are set, so the first window created already finds its record.
  facility->load();
  app.on_window_created([facility](platform::Window& window) { facility->window_created(window); });
  app.on_window_event([facility](const platform::WindowEvent& event) { facility->window_event(event); });
  app.on_exit([facility] { (void)facility->save_all(facility->aspects()); });
  return facility;
}

}  // namespace quorvel::shell
