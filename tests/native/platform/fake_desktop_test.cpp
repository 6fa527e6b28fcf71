// The fake desktop behaves like the real one where the shell logic depends on it: requests in
// order, failures injected per kind, owned windows going with their owner, the loop's end code.
#include "platform/fake/fake_desktop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace quorvel::platform {
namespace {

using ::testing::ElementsAre;

// The label also supplies the page and the title, so tests need to name only the window. The inner
// size is in logical units: 400x300 becomes 800x600 physical pixels on a monitor with scale 2.
// Without an owner the window stands alone.
WindowDescription description(const std::string& label, std::optional<std::string> owner = std::nullopt) {
  WindowDescription d;
  d.label = label;
  d.page = label + ".html";
  d.title = label;
  d.inner_size = {400, 300};
  d.owner_label = std::move(owner);
  return d;
}

TEST(FakeDesktop, RecordsRequestsInOrderAndInjectsFailuresPerKindAndWindow) {
  FakeApplication app;
  ASSERT_TRUE(app.create_window(description("main")));
  ASSERT_TRUE(app.create_window(description("about", "main")));
  // Given a label, the failure hits that window alone: the same resize fails on main and succeeds
  // on about.
  app.fail(FakeOp::SetInnerSize, "main");
  auto* main = app.window("main");
  auto* about = app.window("about");
  EXPECT_TRUE(main->set_outer_position({10, -20}));
  EXPECT_FALSE(main->set_inner_size({800, 600}));
  EXPECT_TRUE(about->set_inner_size({800, 600}));
  EXPECT_TRUE(main->maximize());
  EXPECT_TRUE(main->show());
  EXPECT_TRUE(app.emit("menu-soon", "null"));
  app.request_exit(0);
  // A refused request keeps its place in the log and gains the suffix "failed". An emit entry
  // names the event but leaves out its payload.
  EXPECT_THAT(app.request_log(),
              ElementsAre("create_window main", "create_window about", "main set_outer_position 10,-20",
                          "main set_inner_size 800x600 failed", "about set_inner_size 800x600",
                          "main maximize", "main show", "emit menu-soon", "request_exit 0"));
  // The refused resize to 800x600 must leave the size from creation in place; the log alone would
  // not show that.
  EXPECT_EQ(app.fake_window("main")->state().inner_size, (PhysicalSize{400, 300}));
  EXPECT_TRUE(app.fake_window("main")->state().maximized);
  EXPECT_EQ(app.loop_end_code(), 0);

  // Without a label the failure applies to this kind of request on both windows.
  app.fail(FakeOp::IsMinimized);
  EXPECT_FALSE(main->is_minimized().ok());
  EXPECT_FALSE(about->is_minimized().ok());
  app.fail(FakeOp::Emit);
  EXPECT_FALSE(app.emit("x", "null"));
}

TEST(FakeDesktop, ClosingTheOwnerDestroysOwnedWindowsAndEndsTheLoopWithZero) {
  FakeApplication app;
  std::vector<std::string> events;
  app.on_window_event([&](const WindowEvent& e) {
    // Indexed by the numeric value of the event kind, so the order of these names must match the
    // order of the enumerators.
    const char* kinds[] = {"resized", "moved", "close-requested", "destroyed"};
    events.push_back(e.label + " " + kinds[static_cast<int>(e.kind)]);
  });
  ASSERT_TRUE(app.create_window(description("main")));
  ASSERT_TRUE(app.create_window(description("updates", "main")));
  // Fetched while the window exists and used again after it is destroyed, to check what an old
  // pointer answers.
  Window* stale = app.window("updates");
  // Minimising the owner hides the owned window, and restoring brings it back. Neither step
  // reports an event: the exact list checked after the close contains none for them.
  app.user_minimize("main");
  EXPECT_FALSE(app.fake_window("updates")->state().visible);
  app.user_restore("main");
  EXPECT_TRUE(app.fake_window("updates")->state().visible);
  // Empty while the loop is still running, which is different from an end code of 0.
  EXPECT_FALSE(app.loop_end_code());
  app.user_close("main");
  // Only the window the user closes is asked first. The owned one is destroyed without a close
  // request, and before its owner, so a handler sees updates go while main is still to come.
  EXPECT_THAT(events, ElementsAre("main close-requested", "updates destroyed", "main destroyed"));
  EXPECT_TRUE(app.window_labels().empty());
  EXPECT_EQ(app.loop_end_code(), 0);
  EXPECT_FALSE(stale->show());  // a stale pointer stays safe and answers an error
  EXPECT_EQ(app.created_count("updates"), 1);
}

TEST(FakeDesktop, CreatesWindowsCentredAtTheMonitorScaleAndRefusesMissingOwners) {
  FakeApplication app;
  // The monitor starts at x = 100 and has scale 2, so code that ignores either the origin or the
  // scale gives a different position below.
  app.set_screen({Monitor{"wide", {100, 0}, {2560, 1600}, 2.0}});
  int created = 0;
  app.on_window_created([&](Window& w) {
    ++created;
    // The callback already receives a window that knows its label.
    EXPECT_EQ(w.label(), "main");
  });
  ASSERT_TRUE(app.create_window(description("main")));
  EXPECT_EQ(created, 1);
  const auto& state = app.fake_window("main")->state();
  EXPECT_EQ(state.inner_size, (PhysicalSize{800, 600}));
  // Centring uses the physical size: x is 100 + (2560 - 800) / 2 = 980, and y is 0 + (1600 - 600)
  // / 2 = 500.
  EXPECT_EQ(state.position, (PhysicalPosition{100 + 880, 500}));
  EXPECT_FALSE(state.visible);
  // A label already in use is refused, and so is an owner that does not exist; the second refusal
  // leaves no window behind.
  EXPECT_FALSE(app.create_window(description("main")));
  EXPECT_FALSE(app.create_window(description("about", "nobody")));
  EXPECT_EQ(app.window("about"), nullptr);
}

TEST(FakeDesktop, EmitForwardsToTheSinkAndPostedWorkRunsOnDemandFromAnyThread) {
  FakeApplication app;
  std::vector<std::string> sunk;
  app.set_event_sink([&](const std::string& event, const std::string& payload) {
    sunk.push_back(event + " " + payload);
    // This re-enters the application while emit is still running, so emit must not hold anything
    // that evaluate_in_page would wait for.
    app.evaluate_in_page({"main", 1}, "listener()");  // the sink may call back into the app
    return false;
  });
  // The false returned by the sink becomes the answer of emit, although the event was delivered.
  EXPECT_FALSE(app.emit("update-phase", R"({"phase":"ready"})"));
  EXPECT_THAT(sunk, ElementsAre(R"(update-phase {"phase":"ready"})"));
  ASSERT_EQ(app.scripts().size(), 1u);
  EXPECT_EQ(app.scripts()[0].script, "listener()");

  int ran = 0;
  std::thread worker([&] { app.post_to_main([&] { ++ran; }); });
  worker.join();
  // Joining first guarantees the work has been posted, so a count of 0 shows that posting only
  // queues it. run_posted then runs it on the calling thread and answers how many pieces it ran.
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(app.run_posted(), 1u);
  EXPECT_EQ(ran, 1);
}

TEST(FakeDesktop, ShellRunsHooksInOrderAndAnswersTheEndCode) {
  FakeApplication app;
  FakeDesktopShell shell(app);
  std::vector<std::string> order;
  ShellHooks hooks;
  hooks.before_windows = [&](Application& a) {
    // The number of windows is recorded with the hook's name, which shows where creation falls:
    // none exist before the first hook, and one exists at setup.
    order.push_back("before:" + std::to_string(a.window_labels().size()));
    a.on_exit([&] { order.push_back("exit"); });
  };
  hooks.setup = [&](Application& a) -> std::optional<std::string> {
    order.push_back("setup:" + std::to_string(a.window_labels().size()));
    return std::nullopt;
  };
  // Stands in for the activity of a running loop. Without a request to end, run has no end code to
  // answer, as the idle case below shows.
  shell.while_running([&](FakeApplication& a) { a.request_restart(); });
  auto code = shell.run({description("main")}, hooks);
  ASSERT_TRUE(code);
  EXPECT_EQ(code.value(), FakeApplication::kRestartCode);
  EXPECT_THAT(order, ElementsAre("before:0", "setup:1", "exit"));

  FakeApplication idle;
  FakeDesktopShell never_ends(idle);
  auto not_ended = never_ends.run({description("main")}, {});
  ASSERT_FALSE(not_ended);
  // A loop that never ended is an error too, but of another category, so it cannot be mistaken for
  // a failed start-up.
  EXPECT_NE(not_ended.error().category, ErrorCategory::Setup);

  FakeApplication failing;
  FakeDesktopShell failing_setup(failing);
  ShellHooks refusing;
  // A returned text means refusal and becomes the error message unchanged; nullopt means go on.
  refusing.setup = [](Application&) -> std::optional<std::string> { return "no menu"; };
  auto refused = failing_setup.run({description("main")}, refusing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no menu");
  EXPECT_EQ(refused.error().category, ErrorCategory::Setup);
}

// A hook that throws ends the start-up as a setup failure, on this backend as on the real one,
// instead of escaping from the loop; nothing after it runs.
TEST(FakeDesktop, AHookThatThrowsIsASetupFailure) {
  FakeApplication app;
  FakeDesktopShell shell(app);
  ShellHooks hooks;
  hooks.before_windows = [](Application&) { throw std::runtime_error("observer failed"); };
  bool setup_ran = false;
  hooks.setup = [&](Application&) -> std::optional<std::string> {
    setup_ran = true;
    return std::nullopt;
  };
  auto ended = shell.run({description("main")}, hooks);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message, "observer failed");
  EXPECT_EQ(ended.error().category, ErrorCategory::Setup);
  EXPECT_FALSE(setup_ran);
  // The hook throws before any window is created, so none is left to clean up.
  EXPECT_TRUE(app.window_labels().empty());
}

TEST(FakeDesktop, PathsLiveInAFreshFolderThatGoesWithTheApplication) {
  // Declared outside the inner scope so the path can still be checked after the application is
  // destroyed.
  std::filesystem::path root;
  {
    FakeApplication app;
    root = app.root();
    ASSERT_TRUE(app.app_data_dir());
    EXPECT_EQ(app.app_data_dir().value().filename(), "app.quorvel");
    EXPECT_TRUE(std::filesystem::is_directory(app.temp_dir().value()));
    app.fail(FakeOp::AppDataDir);
    EXPECT_FALSE(app.app_data_dir());
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

}  // namespace
}  // namespace quorvel::platform
