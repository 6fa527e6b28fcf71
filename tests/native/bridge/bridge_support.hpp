// Helpers of the bridge tests: a synchronous view of page calls and a reader for the event
// scripts the bridge hands to pages.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"
#include "config/config.hpp"
#include "platform/fake/fake_desktop.hpp"

namespace quorvel::bridge::testing {

using FakeApp = platform::FakeApplication;

// The access table of the program's configuration record.
inline AccessCheck program_access() {
  auto record = config::build_record();
  EXPECT_TRUE(record.ok());
  return [table = record.value().access](const std::string& command, const std::string& label) {
    return table.allows(command, label);
  };
}

// The three windows of the program, each showing its page.
inline void open_windows(FakeApp& app) {
  for (const char* label : {"main", "updates", "about"}) {
    platform::WindowDescription description;
    description.label = label;
    description.page = std::string(label) + ".html";
    EXPECT_TRUE(app.create_window(description).ok());
  }
}

inline int close_requests(const FakeApp& app, const std::string& label) {
  int count = 0;
  for (const auto& request : app.requests()) count += request.label == label && request.name == "close";
  return count;
}

inline std::vector<std::string> scripts_for(const FakeApp& app, const platform::PageRef& page) {
  std::vector<std::string> result;
  for (const auto& s : app.scripts()) {
    if (s.page == page) result.push_back(s.script);
  }
  return result;
}

inline platform::CallOrigin local_page(const std::string& label, std::uint64_t document = 1) {
  return {{label, document}, true};
}
inline platform::CallOrigin remote_page(const std::string& label, std::uint64_t document = 1) {
  return {{label, document}, false};
}

// Makes a call and waits for its answer, running the fake main thread meanwhile. Fails the test
// when the answer does not come or comes more than once.
inline platform::CallOutcome call(Bridge& bridge, FakeApp& app, const platform::CallOrigin& origin,
                                  const std::string& name, const std::string& args) {
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<platform::CallOutcome> answers;
  };
  auto state = std::make_shared<State>();
  bridge.call(origin, name, args, [state](platform::CallOutcome outcome) {
    std::lock_guard lock(state->mutex);
    state->answers.push_back(std::move(outcome));
    state->done.notify_all();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    app.run_posted();
    std::unique_lock lock(state->mutex);
    if (state->done.wait_for(lock, std::chrono::milliseconds(5), [&] { return !state->answers.empty(); }))
      break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no answer to " << name;
      return platform::CallOutcome::rejected("<no answer>");
    }
  }
  app.run_posted();
  std::lock_guard lock(state->mutex);
  EXPECT_EQ(state->answers.size(), 1u) << name << " answered more than once";
  return state->answers.front();
}

// One event as a page receives it: name, subscription numbers, payload.
struct Delivery {
  std::string event;
  std::vector<std::uint64_t> ids;
  nlohmann::json payload;
};

// Reads a script made by event_delivery_script: its call arguments are JSON values.
inline std::optional<Delivery> read_delivery(const std::string& script) {
  const std::string head = "window.__quorvel&&window.__quorvel.__deliver(";
  if (script.rfind(head, 0) != 0 || script.size() < head.size() + 2 ||
      script.substr(script.size() - 2) != ");") {
    return std::nullopt;
  }
  auto args = nlohmann::json::parse("[" + script.substr(head.size(), script.size() - head.size() - 2) + "]",
                                    nullptr, false);
  if (args.is_discarded() || args.size() != 3) return std::nullopt;
  return Delivery{args[0].get<std::string>(), args[1].get<std::vector<std::uint64_t>>(),
                  nlohmann::json::parse(args[2].get<std::string>())};
}

inline std::vector<Delivery> deliveries(FakeApp& app, const platform::PageRef& page) {
  std::vector<Delivery> result;
  for (const std::string& script : scripts_for(app, page)) {
    auto delivery = read_delivery(script);
    EXPECT_TRUE(delivery) << "not a delivery script: " << script;
    if (delivery) result.push_back(*delivery);
  }
  return result;
}

}  // namespace quorvel::bridge::testing
