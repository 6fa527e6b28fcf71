// Event subscriptions and delivery, window close and restart from pages.
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "bridge_support.hpp"

namespace quorvel::bridge::testing {
namespace {

// Follows events from sender to page: a page subscribes through the bridge and gets a number, and
// an emit becomes a script for each subscribed page, which the fake application records. listen()
// makes the subscription at one end, and numbers() reads the `n` of each recorded payload at the
// other. Scripts add up during a test, so counts cover everything sent so far. The close and
// restart tests look at the requests recorded by the same application instead.
class Events : public ::testing::Test {
 protected:
  Events() {
    open_windows(app);
    bridge.attach(app);
  }

  std::uint64_t listen(const platform::CallOrigin& page, const std::string& event) {
    auto outcome = call(bridge, app, page, "listen", R"({"event":")" + event + R"("})");
    EXPECT_TRUE(outcome.ok()) << outcome.text();
    // The answer is the bare number as text. A refusal fails the test but lets it go on with 0.
    return outcome.ok() ? std::stoull(outcome.text()) : 0;
  }

  std::vector<int> numbers(const platform::CallOrigin& page) {
    std::vector<int> result;
    // at() throws when `n` is missing or the payload is null, so tests that send null read
    // deliveries() instead.
    for (const auto& d : deliveries(app, page.page)) result.push_back(d.payload.at("n").get<int>());
    return result;
  }

  FakeApp app;
  Bridge bridge{program_access()};
  platform::CallOrigin main_page = local_page("main");
  platform::CallOrigin updates_page = local_page("updates");
};

TEST_F(Events, EventNamesFollowTheRule) {
  const std::vector<std::pair<std::string, bool>> names = {
      {"update-phase", true}, {"menu-soon", true},     {"a/b:c_D9", true},
      {"bad name", false},    {"update.phase", false}, {"", false},
      {"tab\\t", false},      {"caf\\u00e9", false},   {"x\\\"y", false},
  };
  for (const auto& [name, valid] : names) {
    SCOPED_TRACE(name);
    auto decoded = nlohmann::json::parse("\"" + name + "\"").get<std::string>();
    auto outcome = call(bridge, app, main_page, "listen", nlohmann::json{{"event", decoded}}.dump());
    EXPECT_EQ(outcome.ok(), valid) << outcome.text();
    if (!valid) {
      EXPECT_EQ(outcome.text(),
                "only alphanumeric, '-', '/', ':', '_' permitted for event names: " + decoded);
      // The rule holds for sending too, both from a page, with the same text, and from the
      // application itself.
      auto emitted = call(bridge, app, main_page, "emit", nlohmann::json{{"event", decoded}}.dump());
      EXPECT_EQ(emitted.text(), outcome.text());
      EXPECT_FALSE(app.emit(decoded, "null"));
    }
  }
}

TEST_F(Events, SubscriptionNumbersAreUniqueAcrossWindowsAndDocuments) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 5; ++i) {
    // Document 2 of main counts as a page of its own, so five rounds over three pages must give 15
    // different numbers for one event.
    for (const auto& page : {main_page, updates_page, local_page("main", 2)}) {
      EXPECT_TRUE(seen.insert(listen(page, "update-phase")).second);
    }
  }
  // A second bridge in the same process does not reuse numbers either.
  Bridge other(program_access());
  other.attach(app);
  auto outcome = call(other, app, main_page, "listen", R"({"event":"update-phase"})");
  EXPECT_TRUE(seen.insert(std::stoull(outcome.text())).second);
}

TEST_F(Events, TwoPagesReceiveEveryEventInSendingOrderFromAnyThread) {
  auto main_id = listen(main_page, "update-phase");
  auto updates_id = listen(updates_page, "update-phase");
  listen(updates_page, "menu-soon");

  // Two sending threads at once; each page must see one and the same order, and each thread's
  // events in the order that thread sent them.
  auto send = [&](int first) {
    for (int n = first; n < first + 200; ++n) {
      EXPECT_TRUE(app.emit("update-phase", R"({"n":)" + std::to_string(n) + "}"));
    }
  };
  // One thread sends 0 to 199 and the other 1000 to 1199, so each number tells who sent it.
  std::thread a(send, 0), b(send, 1000);
  a.join();
  b.join();

  auto main_seen = numbers(main_page);
  auto updates_seen = numbers(updates_page);
  ASSERT_EQ(main_seen.size(), 400u);
  // How the threads interleave is left open; only the two pages must agree on it.
  EXPECT_EQ(main_seen, updates_seen);
  // Each starts one below the first number of its thread, -1 before 0 and 999 before 1000.
  int last_a = -1, last_b = 999;
  for (int n : main_seen) {
    int& last = n < 1000 ? last_a : last_b;
    EXPECT_GT(n, last);
    last = n;
  }
  for (const auto& d : deliveries(app, main_page.page)) {
    EXPECT_EQ(d.event, "update-phase");
    EXPECT_EQ(d.ids, std::vector<std::uint64_t>{main_id});
  }
  // The menu-soon subscription of this page must not appear among the numbers for update-phase.
  EXPECT_EQ(deliveries(app, updates_page.page).front().ids, std::vector<std::uint64_t>{updates_id});
}

TEST_F(Events, PayloadsTravelAsCompactJsonAndBadPayloadsAreNotSent) {
  listen(main_page, "update-phase");
  EXPECT_TRUE(app.emit("update-phase",
                       R"({ "phase" : "ready", "version":"1.0.0", "notes":"a\u2028b \"q\" </script>" })"));
  EXPECT_FALSE(app.emit("update-phase", "{not json"));
  auto got = deliveries(app, main_page.page);
  ASSERT_EQ(got.size(), 1u);
  // Compared as parsed values, so spacing and key order do not matter here; the line separator,
  // the quotes and the script tag must come through the script text unchanged.
  EXPECT_EQ(
      got[0].payload,
      (nlohmann::json{{"phase", "ready"}, {"version", "1.0.0"}, {"notes", "a\u2028b \"q\" </script>"}}));
}

TEST_F(Events, NothingIsKeptForLaterSubscribers) {
  EXPECT_TRUE(app.emit("update-manual-check", "null"));
  listen(updates_page, "update-manual-check");
  // Subscribing must not bring the earlier event back, and it sends no script of its own.
  EXPECT_TRUE(app.scripts().empty());
  EXPECT_TRUE(app.emit("update-manual-check", "null"));
  EXPECT_EQ(deliveries(app, updates_page.page).size(), 1u);
}

TEST_F(Events, PageHoldingSeveralSubscriptionsGetsOneScriptNamingThemAll) {
  auto first = listen(main_page, "menu-soon");
  auto second = listen(main_page, "menu-soon");
  app.emit("menu-soon", "null");
  auto got = deliveries(app, main_page.page);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ids, (std::vector<std::uint64_t>{first, second}));
}

TEST_F(Events, UnlistenEndsOnlyTheCallersOwnSubscription) {
  auto main_id = listen(main_page, "update-phase");
  auto updates_id = listen(updates_page, "update-phase");
  // The updates page cannot end the main page's subscription by guessing its number.
  auto outcome = call(bridge, app, updates_page, "unlisten", R"({"id":)" + std::to_string(main_id) + "}");
  // Succeeds although it ended nothing, so the caller cannot tell a foreign number from its own.
  // The event below shows that the main page is still subscribed.
  EXPECT_TRUE(outcome.ok());
  outcome = call(bridge, app, updates_page, "unlisten",
                 R"({"event":"update-phase","id":)" + std::to_string(updates_id) + "}");
  EXPECT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.text(), "null");
  app.emit("update-phase", R"({"n":1})");
  EXPECT_EQ(numbers(main_page), std::vector<int>{1});
  EXPECT_TRUE(numbers(updates_page).empty());
}

TEST_F(Events, SubscriptionsEndWithTheirDocument) {
  listen(main_page, "update-phase");
  listen(updates_page, "update-phase");
  app.emit("update-phase", R"({"n":1})");
  bridge.page_gone_handler()(main_page.page);  // reloaded: the new document is number 2
  app.emit("update-phase", R"({"n":2})");
  EXPECT_EQ(numbers(main_page), std::vector<int>{1});
  // The new document has not called listen, so it must not inherit the subscription of document 1.
  EXPECT_TRUE(scripts_for(app, {"main", 2}).empty());
  EXPECT_EQ(numbers(updates_page), (std::vector<int>{1, 2}));
  EXPECT_EQ(bridge.subscriptions().size(), 1u);
}

TEST_F(Events, PagesEmitToAllOrToOneWindow) {
  listen(main_page, "menu-soon");
  listen(updates_page, "menu-soon");
  EXPECT_TRUE(call(bridge, app, main_page, "emit", R"({"event":"menu-soon","payload":{"n":1}})").ok());
  EXPECT_TRUE(
      call(bridge, app, main_page, "emit_to", R"({"target":"updates","event":"menu-soon","payload":{"n":2}})")
          .ok());
  EXPECT_TRUE(call(bridge, app, updates_page, "emit", R"({"event":"menu-soon"})").ok());
  // The updates page gets all three events, its own emit among them; main misses the one sent with
  // emit_to and gets two.
  EXPECT_EQ(deliveries(app, updates_page.page).size(), 3u);
  auto main_got = deliveries(app, main_page.page);
  ASSERT_EQ(main_got.size(), 2u);
  EXPECT_EQ(main_got[0].payload, (nlohmann::json{{"n", 1}}));
  // A payload left out of the call arrives as null.
  EXPECT_TRUE(main_got[1].payload.is_null());
}

TEST_F(Events, PageClosesOnlyItsOwnWindowThroughTheWindowClosePath) {
  auto outcome = call(bridge, app, updates_page, "close_window", R"({"label":"updates"})");
  EXPECT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.text(), "null");
  EXPECT_EQ(close_requests(app, "updates"), 1);

  outcome = call(bridge, app, local_page("about"), "close_window", R"({"label":"about"})");
  EXPECT_TRUE(outcome.ok());
  EXPECT_EQ(close_requests(app, "about"), 1);

  // about is granted close_window, so this refusal is due to the foreign label; the next one is
  // due to the access table.
  outcome = call(bridge, app, local_page("about"), "close_window", R"({"label":"main"})");
  EXPECT_FALSE(outcome.ok());
  outcome = call(bridge, app, main_page, "close_window", R"({"label":"main"})");
  EXPECT_EQ(outcome.text(), "Command close_window not allowed by ACL");
  EXPECT_EQ(close_requests(app, "main"), 0);
}

TEST_F(Events, EngineCloseRequestsFollowThePageCloseRule) {
  // A script's window.close(): the main window stays, the auxiliary windows close, and a foreign
  // document in an auxiliary window cannot close it either.
  auto request_close = [this](const platform::CallOrigin& page) {
    // This path gives no answer, so its effect can only be read from the recorded requests once
    // the posted work has run.
    bridge.page_close_request(page);
    app.run_posted();
  };
  request_close(main_page);
  EXPECT_EQ(close_requests(app, "main"), 0);
  request_close(remote_page("updates"));
  EXPECT_EQ(close_requests(app, "updates"), 0);
  request_close(updates_page);
  EXPECT_EQ(close_requests(app, "updates"), 1);
  request_close(local_page("about"));
  EXPECT_EQ(close_requests(app, "about"), 1);
}

TEST_F(Events, RestartAnswersNullThenRequestsTheRestart) {
  std::optional<platform::CallOutcome> answer;
  // Not made through call(), which runs posted work and would carry out the restart before the
  // check that it is still waiting.
  bridge.call(main_page, "restart", "{}", [&](platform::CallOutcome o) { answer = o; });
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok());
  EXPECT_EQ(answer->text(), "null");
  EXPECT_EQ(app.restart_requests(), 0) << "the restart waits for the main thread";
  app.run_posted();
  EXPECT_EQ(app.restart_requests(), 1);
}

}  // namespace
}  // namespace quorvel::bridge::testing
