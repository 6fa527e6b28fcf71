// The end of the program while an update command runs: the composition root on the in-memory
// backend, against the loopback HTTPS server. Under the sanitizer build this also shows that no
// worker touches the update state, the steps or the bridge after they are gone.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "shell/run.hpp"
#include "support/https_server.hpp"
#include "update_flow/commands.hpp"
#include "update_flow/fixtures.hpp"

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records start-agains instead of starting anything.
class RecordingLauncher final : public platform::ProcessLauncher {
 public:
  platform::Status spawn_detached(const std::filesystem::path&, const std::vector<std::string>&) override {
    return platform::Error{"not in this test"};
  }
  platform::Status start_again(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments) override {
    started.emplace_back(program, arguments);
    return platform::ok_status();
  }
  platform::Status shell_open(const std::filesystem::path&, const std::string&) override {
    return platform::Error{"not in this test"};
  }
  std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> started;
};

platform::CallOrigin main_page() {
  return {{"main", 1}, true};
}

TEST(ProgramEnd, ClosingTheMainWindowDuringAStalledDownloadEndsAtOnce) {
  const auto* certificates = test::TestCertificates::shared();
  if (certificates == nullptr) GTEST_SKIP() << "openssl is needed for the test CA";
  ::setenv("SSL_CERT_FILE", certificates->ca_cert.c_str(), 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  test::HttpsServer server(*certificates);
  ASSERT_TRUE(server.running()) << server.error();
  const nlohmann::json manifest = {
      {"version", "0.3.0"},
      {"platforms", {{"linux-x86_64", {{"url", server.url("/p.bin")}, {"signature", "c2lnbmF0dXJl"}}}}}};
  server.script("/latest.json", test::ScriptedResponse::ok(manifest.dump()));
  // The headers and a few bytes, then nothing for a minute.
  test::ScriptedResponse stalled =
      test::ScriptedResponse::ok(std::string(4096, 'x'), "application/octet-stream");
  stalled.split_at = 16;
  stalled.stall = 60s;
  server.script("/p.bin", stalled);

  const auto record = config::build_record();
  ASSERT_TRUE(record) << record.error().message;
  update_flow::UpdaterConfig updater;
  updater.endpoints = {server.url("/latest.json")};
  updater.install_mode = "passive";
  auto services = update_flow::make_update_services(updater, "0.2.0");
  services.target = update_flow::PlatformTarget{"linux", "x86_64", "unknown"};

  platform::FakeApplication app;
  platform::FakeDesktopShell shell(app);
  RecordingLauncher launcher;
  std::promise<platform::CallOutcome> download_answer;
  Clock::time_point closed;
  shell.while_running([&](platform::FakeApplication& running) {
    const auto& hooks = shell.hooks();
    std::promise<platform::CallOutcome> check_answer;
    hooks.page_call(main_page(), "check_for_update", R"({"manual":true})",
                    [&](platform::CallOutcome outcome) { check_answer.set_value(std::move(outcome)); });
    auto checked = check_answer.get_future();
    ASSERT_EQ(checked.wait_for(20s), std::future_status::ready);
    ASSERT_EQ(checked.get().text(), R"({"status":"available","version":"0.3.0","notes":""})");
    hooks.page_call(main_page(), "download_update", "{}",
                    [&](platform::CallOutcome outcome) { download_answer.set_value(std::move(outcome)); });
    for (int i = 0; i < 2000 && server.requests_for("/p.bin").empty(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server.requests_for("/p.bin").size(), 1u);
    std::this_thread::sleep_for(200ms);  // the body has begun and stalls
    closed = Clock::now();
    ASSERT_NE(running.window("main"), nullptr);
    (void)running.window("main")->close();
  });
  const int code = run_shell(shell, record.value(), services, {"--a"}, launcher);
  const auto took = Clock::now() - closed;

  EXPECT_EQ(code, 0);
  EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  // The cancelled download was answered before the bridge went; nothing was staged.
  auto answered = download_answer.get_future();
  ASSERT_EQ(answered.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(answered.get().text(), R"({"status":"failed"})");
  EXPECT_FALSE(std::filesystem::exists(app.app_data_dir().value() / "pending-update"));
  EXPECT_TRUE(launcher.started.empty());
}

// The start-up installation runs before any shell exists. A new version put in place is started
// with the arguments as given and the start ends there; anything else carries on with the start,
// starting nothing.
TEST(ProgramEnd, StartUpInstallationBeforeTheShell) {
  const auto record = config::build_record();
  ASSERT_TRUE(record) << record.error().message;
  struct Case {
    const char* name;
    bool staged;
    update_flow::StartupAnswer answer;
    bool installed;
  };
  const Case cases[] = {
      {"restart into the new version", true, update_flow::StartupReport::RestartNeeded, true},
      {"nothing staged", false, update_flow::StartupReport::RestartNeeded, false},
      {"refused package", true, update_flow::StartupReport::Refused, false},
      {"failed replacement", true, update_flow::StartupReport::Failed, false},
      {"installer handed over", true, update_flow::HandedOver{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto services = update_flow::make_update_services({}, "0.2.0");
    int installs = 0;
    auto steps = std::make_shared<update_flow::ScriptedSteps>();
    steps->on_startup = [&](const update_flow::StartupInputs&) -> update_flow::StartupAnswer {
      ++installs;
      return c.answer;
    };
    services.steps = steps;
    platform::FakeApplication app;  // only for its fresh folders
    const auto data = app.app_data_dir().value();
    if (c.staged) std::filesystem::create_directories(data / "pending-update");
    services.host.data_folder = data;
    services.host.program_file = app.current_exe().value();
    RecordingLauncher launcher;
    const std::vector<std::string> arguments = {"--display=:7", "--matter", ""};

    EXPECT_EQ(installed_before_start(record.value(), services, arguments, launcher), c.installed);
    EXPECT_EQ(installs, c.staged ? 1 : 0);
    if (c.installed) {
      ASSERT_EQ(launcher.started.size(), 1u);
      EXPECT_EQ(launcher.started[0].first, app.current_exe().value());
      EXPECT_EQ(launcher.started[0].second, arguments);
    } else {
      EXPECT_TRUE(launcher.started.empty());
    }
  }
}

}  // namespace
}  // namespace quorvel::shell
