// A small in-memory application for the bridge tests: records page scripts, window closes and
// restart requests; main-thread work waits in a queue until the test runs it.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace quorvel::bridge::testing {

class FakeWindow : public platform::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  platform::Status set_outer_position(platform::PhysicalPosition) override { return platform::ok_status(); }
  platform::Status set_inner_size(platform::PhysicalSize) override { return platform::ok_status(); }
  platform::Status maximize() override { return platform::ok_status(); }
  platform::Status unminimize() override { return platform::ok_status(); }
  platform::Status show() override { return platform::ok_status(); }
  platform::Status set_focus() override { return platform::ok_status(); }
  platform::Status center() override { return platform::ok_status(); }
  platform::Status remove_menu() override { return platform::ok_status(); }
  // Counts the request and nothing more; the window stays in FakeApp's map, so a test can still
  // look it up and read close_requests afterwards.
  platform::Status close() override {
    ++close_requests;
    return platform::ok_status();
  }
  platform::Result<platform::PhysicalSize> inner_size() const override { return platform::PhysicalSize{}; }
  platform::Result<platform::PhysicalPosition> outer_position() const override {
    return platform::PhysicalPosition{};
  }
  platform::Result<bool> is_maximized() const override { return false; }
  platform::Result<bool> is_minimized() const override { return false; }
  platform::Result<double> scale_factor() const override { return 1.0; }

  int close_requests = 0;

 private:
  std::string label_;
};

struct PageScript {
  platform::PageRef page;
  std::string script;
};

// Application double that records instead of acting. Scripts and posted work are stored under
// mutex_, events go straight to the installed sink, and the remaining calls answer fixed values or
// do nothing.
class FakeApp : public platform::Application {
 public:
  // Creates the whole set of windows up front. The map sorts by label, so window_labels() answers
  // about, main, updates, not the order written here.
  FakeApp() {
    for (const char* label : {"main", "updates", "about"}) {
      windows_[label] = std::make_unique<FakeWindow>(label);
    }
  }

  // Throws std::out_of_range for an unknown label, where window() answers null. The pointer
  // belongs to the app and must not outlive it.
  FakeWindow* fake_window(const std::string& label) { return windows_.at(label).get(); }

  platform::Window* window(const std::string& label) override {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  std::vector<std::string> window_labels() const override {
    std::vector<std::string> labels;
    for (const auto& [label, _] : windows_) labels.push_back(label);
    return labels;
  }
  // Refuses every request, so the three windows from the constructor are the only ones a test
  // meets.
  platform::Result<platform::Window*> create_window(const platform::WindowDescription&) override {
    return platform::Error{"not offered"};
  }
  platform::Result<std::vector<platform::Monitor>> monitors() const override {
    return std::vector<platform::Monitor>{};
  }
  platform::Result<std::optional<platform::Monitor>> primary_monitor() const override {
    return std::optional<platform::Monitor>{};
  }
  platform::Status set_application_menu(const platform::Menu&) override { return platform::ok_status(); }
  void on_menu_event(std::function<void(const std::string&)>) override {}
  void on_window_created(std::function<void(platform::Window&)>) override {}
  void on_window_event(std::function<void(const platform::WindowEvent&)>) override {}
  void on_exit(std::function<void()>) override {}

  void evaluate_in_page(const platform::PageRef& page, std::string script) override {
    std::lock_guard lock(mutex_);
    scripts_.push_back({page, std::move(script)});
  }
  // Answers false while no sink is set. The sink runs on the caller's thread without mutex_ held,
  // so it may call evaluate_in_page() or post_to_main(), which take that lock.
  bool emit(const std::string& event, const std::string& payload_json) override {
    return sink_ ? sink_(event, payload_json) : false;
  }
  void set_event_sink(std::function<bool(const std::string&, const std::string&)> sink) override {
    sink_ = std::move(sink);
  }
  // Only stores the work, even when called from the main thread; nothing runs before run_main().
  void post_to_main(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    main_queue_.push_back(std::move(work));
  }

  platform::Result<std::filesystem::path> app_data_dir() const override {
    return std::filesystem::path("/tmp");
  }
  platform::Result<std::filesystem::path> temp_dir() const override { return std::filesystem::path("/tmp"); }
  platform::Result<std::filesystem::path> current_exe() const override {
    return std::filesystem::path("/bin/quorvel");
  }
  std::vector<std::string> arguments() const override { return {}; }
  void request_exit(int) override {}
  void request_restart() override { ++restart_requests; }

  // Runs the queued main-thread work, in order; answers how much ran.
  int run_main() {
    int ran = 0;
    for (;;) {
      std::function<void()> work;
      {
        // The lock covers only the removal and is released before work() runs. Work that posts
        // more or evaluates a script locks mutex_ again, and a std::mutex cannot be taken twice by
        // one thread.
        std::lock_guard lock(mutex_);
        if (main_queue_.empty()) return ran;
        work = std::move(main_queue_.front());
        main_queue_.pop_front();
      }
      work();
      ++ran;
    }
  }

  // Returns a copy made under the lock, so the caller can walk it while more scripts are recorded.
  std::vector<PageScript> scripts() {
    std::lock_guard lock(mutex_);
    return scripts_;
  }
  // Reads through scripts() and must not lock mutex_ itself, or the nested lock would deadlock.
  std::vector<std::string> scripts_for(const platform::PageRef& page) {
    std::vector<std::string> result;
    for (const auto& s : scripts()) {
      if (s.page == page) result.push_back(s.script);
    }
    return result;
  }

  int restart_requests = 0;

 private:
  // Guards scripts_ and main_queue_.
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
  std::vector<PageScript> scripts_;
  std::deque<std::function<void()>> main_queue_;
  std::function<bool(const std::string&, const std::string&)> sink_;
};

}  // namespace quorvel::bridge::testing
