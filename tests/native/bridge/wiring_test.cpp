// The bridge in the shell's hooks and in front of the update flow's commands.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "bridge/update_flow_runner.hpp"
#include "bridge_support.hpp"
#include "update_flow/commands.hpp"

namespace quorvel::bridge::testing {
namespace {

// Copies the bridge's hooks into the shell's, then drives them as a page would while the shell
// runs: listen, emit, page gone, emit again, restart. The checks after run() read what was left
// behind.
TEST(Wiring, TheBridgesHooksServePagesFromTheFirstWindowOn) {
  FakeApp app;
  platform::FakeDesktopShell shell(app);
  Bridge bridge(program_access());
  auto from_bridge = bridge.hooks();
  ASSERT_TRUE(from_bridge.page_call && from_bridge.page_gone && from_bridge.page_bootstrap_script &&
              from_bridge.page_close_request && from_bridge.attach);
  platform::ShellHooks hooks;
  hooks.page_call = from_bridge.page_call;
  hooks.page_gone = from_bridge.page_gone;
  hooks.page_bootstrap_script = from_bridge.page_bootstrap_script;
  hooks.before_windows = from_bridge.attach;
  EXPECT_NE(hooks.page_bootstrap_script("main").find(R"(const label = "main";)"), std::string::npos);

  std::vector<platform::CallOutcome> answers;
  // Registered before run() but carried out during it, so the installed hooks are the ones under
  // test.
  shell.while_running([&](FakeApp& running) {
    const auto& installed = shell.hooks();
    // Gathers answers in call order: answers[0] belongs to listen, answers[1] to restart.
    auto keep = [&](platform::CallOutcome o) { answers.push_back(o); };
    installed.page_call(local_page("main"), "listen", R"({"event":"menu-soon"})", keep);
    running.emit("menu-soon", "null");
    installed.page_gone(platform::PageRef{"main", 1});
    // Repeats the same event after the page is reported gone. The final count of one script for
    // two emits shows that the listener went with its page.
    running.emit("menu-soon", "null");
    installed.page_call(local_page("main"), "restart", "{}", keep);
  });
  auto ended = shell.run({}, std::move(hooks));
  ASSERT_TRUE(ended.ok()) << ended.error().message;
  EXPECT_EQ(ended.value(), platform::FakeApplication::kRestartCode);
  // Stops the test on a wrong count, since the lines below index into the vector.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].ok());
  EXPECT_EQ(answers[1].text(), "null");
  EXPECT_EQ(app.scripts().size(), 1u);
}

// Joins real update commands to a bridge over FakeApp. Members are built in the order declared:
// bridge comes last because its initializer uses pending and services, and it is destroyed first.
class UpdateFlowBehindTheBridge : public ::testing::Test {
 protected:
  UpdateFlowBehindTheBridge() {
    open_windows(app);
    bridge.attach(app);
    services.host.data_folder = app.app_data_dir();
    services.events = [this](const std::string& event, const std::string& payload_json) {
      // The callback and the test's last check both hold this mutex while touching notices.
      std::lock_guard lock(mutex);
      notices.push_back(event + " " + payload_json);
    };
  }
  std::mutex mutex;
  std::vector<std::string> notices;
  FakeApp app;
  update_flow::PendingUpdate pending;
  // Nothing listens on port 1 of the loopback: a check meets a refused connection.
  update_flow::UpdateServices services = update_flow::make_update_services(
      {{"https://127.0.0.1:1/quorvel/updates/latest.json"}, "", "passive"}, "0.2.0");
  Bridge bridge{program_access(), update_flow_commands(pending, services)};
};

// Order matters: download and install come first, while no check has been made, and so answer
// failed. The checks that follow meet the refused connection and answer offline. Bad arguments and
// a window without permission give plain error text instead of a status record.
TEST_F(UpdateFlowBehindTheBridge, CommandsAnswerTheirStatusRecords) {
  EXPECT_EQ(call(bridge, app, local_page("main"), "download_update", "{}").text(), R"({"status":"failed"})");
  EXPECT_EQ(call(bridge, app, local_page("updates"), "install_update", "{}").text(),
            R"({"status":"failed"})");
  EXPECT_EQ(call(bridge, app, local_page("main"), "check_for_update", R"({"manual":false})").text(),
            R"({"status":"offline"})");
  EXPECT_EQ(
      call(bridge, app, local_page("main"), "check_for_update", R"({"manual":false,"atStart":true})").text(),
      R"({"status":"offline"})")
      << "with nothing kept the check at start asks";
  EXPECT_EQ(
      call(bridge, app, local_page("main"), "check_for_update", R"({"manual":false,"atStart":"yes"})").text(),
      "invalid args `atStart` for command `check_for_update`: invalid type: string \"yes\", expected a "
      "boolean");
  EXPECT_EQ(call(bridge, app, local_page("main"), "check_for_update", "{}").text(),
            "command check_for_update missing required key manual");
  EXPECT_EQ(call(bridge, app, local_page("about"), "check_for_update", R"({"manual":true})").text(),
            "Command check_for_update not allowed by ACL");
  std::lock_guard lock(mutex);
  EXPECT_TRUE(notices.empty()) << "a download before any check sends no phase";
}

}  // namespace
}  // namespace quorvel::bridge::testing
