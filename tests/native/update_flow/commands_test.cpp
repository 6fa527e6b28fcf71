// The commands' state table and answers, with the download, staging and installation steps
// replaced by scripted ones; the check itself runs against the loopback server elsewhere.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/fake/fake_desktop.hpp"
#include "platform/file_lock.hpp"
#include "update_flow/commands.hpp"
#include "update_flow/fixtures.hpp"
#include "update_flow/shutdown.hpp"

namespace quorvel::update_flow {
namespace {

using namespace std::chrono_literals;

// Builds the descriptor a check would have stored. The URL points at a loopback port that nothing
// here contacts, because the download step is scripted; the signature text only has to turn up
// unchanged in the staged record.
UpdateDescriptor offer(const std::string& version, std::optional<std::string> notes) {
  UpdateDescriptor descriptor;
  descriptor.version = version;
  descriptor.notes = std::move(notes);
  descriptor.download_url = "https://127.0.0.1:9/p.bin";
  descriptor.signature = "c2lnbmF0dXJl";
  return descriptor;
}

// Flattens each emitted event to "name payload" in emission order, so comparing with a whole
// vector checks the number and order of events as well as their content.
std::vector<std::string> events(const platform::FakeApplication& app) {
  std::vector<std::string> lines;
  for (const auto& e : app.emitted()) lines.push_back(e.event + " " + e.payload_json);
  return lines;
}

// Runs the real command functions on a real PendingUpdate, with scripted steps and a fake
// application underneath. The scripted steps read the fixture's fields when they are called, so a
// test can change an answer at any point before the command runs.
class Commands : public ::testing::Test {
 protected:
  // The constructor body runs after all default member initializers, so `steps` already exists
  // here although it is declared after `services`.
  Commands() : services(services_for({})) {
    services.host = host_of(app);
    services.events = [this](const std::string& event, const std::string& payload_json) {
      (void)app.emit(event, payload_json);
    };
    // Logs the version first, then replays the progress steps through the sink, and returns a copy
    // of the prepared answer, so the same answer serves repeated downloads.
    steps->on_download = [this](const UpdateDescriptor& descriptor,
                                const ProgressSink& progress) -> DownloadOutcome {
      downloads.push_back(descriptor.version);
      for (const auto& step : progress_steps) progress(step);
      return download_answer;
    };
    steps->on_stage = [this](const UpdateHost& host, const StagedRecord& record,
                             Package& package) -> platform::Status {
      // A missing data folder ends the step before anything is logged, so `staged` names only
      // attempts that had a folder to write to.
      if (!host.data_folder) return host.data_folder.error();
      const auto dir = host.data_folder.value() / "pending-update";
      // Logged before the scripted error is looked at, so a failed staging still leaves its line.
      // The fields are folder, version, notes, signature and size, separated by single spaces.
      staged.push_back(dir.filename().string() + " " + record.version + " " + record.notes + " " +
                       record.signature + " " + std::to_string(package.size));
      // On success the package is redirected to its place in the pending folder. The caller passed
      // it by reference, so this path is what the pending state must hold afterwards.
      if (stage_error) return platform::Error{*stage_error};
      package.file = dir / "package.bin";
      return platform::ok_status();
    };
    // The steps object is shared, not owned by one UpdateServices: a test that copies `services`
    // or assigns a new function through `steps` still drives the same script.
    services.steps = steps;
  }

  std::string download() { return to_json(download_update(pending, services)); }
  std::string check() {
    // The check has two possible answers. A Rejection gets a prefix that no JSON answer starts
    // with, so it cannot pass for an expected result.
    const auto answer = check_for_update(pending, services);
    if (const auto* result = std::get_if<CheckResult>(&answer)) return to_json(*result);
    return "rejected: " + std::get<Rejection>(answer).text;
  }

  platform::FakeApplication app;
  PendingUpdate pending;
  UpdateServices services;
  std::shared_ptr<ScriptedSteps> steps = std::make_shared<ScriptedSteps>();
  DownloadOutcome download_answer = Package{"download/package.part", 3};
  std::vector<DownloadProgress> progress_steps;
  // Empty means that staging succeeds; otherwise it is the text of the error returned.
  std::optional<std::string> stage_error;
  std::vector<std::string> downloads;
  std::vector<std::string> staged;
};

TEST_F(Commands, DownloadBeforeAnyCheckFailsWithoutEvent) {
  EXPECT_EQ(download(), R"({"status":"failed"})");
  EXPECT_TRUE(downloads.empty());
  EXPECT_TRUE(app.emitted().empty());
}

TEST_F(Commands, VerifiedDownloadIsStagedRecordedAndAnnouncedBeforeTheAnswer) {
  // The offer goes straight into the state, so no check and no server are needed. The descriptor
  // carries no notes while the recorded notes are empty, and the answer must show an empty string.
  pending.record_offer("0.3.0", "", offer("0.3.0", std::nullopt));
  EXPECT_EQ(download(), R"({"status":"ready","version":"0.3.0","notes":""})");
  EXPECT_EQ(downloads, (std::vector<std::string>{"0.3.0"}));
  // The two spaces after the version enclose the empty notes; the final 3 is the size from the
  // default download answer.
  EXPECT_EQ(staged, (std::vector<std::string>{"pending-update 0.3.0  c2lnbmF0dXJl 3"}));
  EXPECT_EQ(events(app),
            (std::vector<std::string>{R"(update-phase {"phase":"ready","version":"0.3.0","notes":""})"}));
  // The remembered file is the staged one, no longer "download/package.part", while the size of 3
  // is carried over.
  EXPECT_EQ(pending.package_copy(),
            (Package{app.app_data_dir().value() / "pending-update" / "package.bin", 3}));

  // Ready: later downloads and checks answer from memory, with no download and no event.
  EXPECT_EQ(download(), R"({"status":"ready","version":"0.3.0","notes":""})");
  EXPECT_EQ(check(), R"({"status":"ready","version":"0.3.0","notes":""})");
  EXPECT_EQ(downloads.size(), 1u);
  EXPECT_EQ(app.emitted().size(), 1u);
}

TEST_F(Commands, DownloadFailuresClearTheOfferAndMapToTheirStatus) {
  struct Case {
    DownloadOutcome outcome;
    std::optional<std::string> stage_error;
    bool has_data_folder;
    const char* answer;
    std::vector<std::string> events;
  };
  // The notice carries empty version and notes even though the refused offer was 0.3.0 with notes
  // "n".
  const std::string rejected_notice = R"(update-phase {"phase":"rejected","version":"","notes":""})";
  const Case cases[] = {
      {Failure::signature("bad"), std::nullopt, true, R"({"status":"rejected"})", {rejected_notice}},
      {Failure::network("404"), std::nullopt, true, R"({"status":"offline"})", {}},
      {Failure::other("x"), std::nullopt, true, R"({"status":"failed"})", {}},
      {Package{"p", 7}, std::string("disk full"), true, R"({"status":"failed"})", {}},
      {Package{"p", 7}, std::nullopt, false, R"({"status":"failed"})", {}},
  };
  for (const auto& c : cases) {
    // A new application and state for each case keep events and offers of one failure from leaking
    // into the next.
    platform::FakeApplication fresh_app;
    PendingUpdate fresh;
    fresh.record_offer("0.3.0", "n", offer("0.3.0", "n"));
    download_answer = c.outcome;
    stage_error = c.stage_error;
    // Only host and events are replaced in the copy; the scripted steps stay shared and read the
    // two fixture fields set just above.
    auto services_here = services;
    services_here.host = host_of(fresh_app);
    if (!c.has_data_folder) services_here.host.data_folder = platform::Error{"no home"};
    services_here.events = [&fresh_app](const std::string& event, const std::string& payload_json) {
      (void)fresh_app.emit(event, payload_json);
    };
    EXPECT_EQ(to_json(download_update(fresh, services_here)), c.answer);
    EXPECT_EQ(events(fresh_app), c.events) << c.answer;
    // A failure must drop both halves of the state, the offer and the package, whichever step
    // failed.
    const auto state = fresh.snapshot();
    EXPECT_FALSE(state.descriptor.has_value()) << c.answer;
    EXPECT_FALSE(state.has_package) << c.answer;
    // The state is empty: the next download has nothing to fetch.
    EXPECT_EQ(to_json(download_update(fresh, services_here)), R"({"status":"failed"})");
  }
}

// Progress goes out as "update-progress" while the package arrives, before the phase notice.
TEST_F(Commands, DownloadProgressIsBroadcastBeforeTheReadyNotice) {
  pending.record_offer("0.3.0", "", offer("0.3.0", std::nullopt));
  // The last step has no total, which must come out as null rather than as 0 or a missing field.
  progress_steps = {{"0.3.0", 0, 300}, {"0.3.0", 114, 300}, {"0.3.0", 300, std::nullopt}};
  EXPECT_EQ(download(), R"({"status":"ready","version":"0.3.0","notes":""})");
  EXPECT_EQ(events(app),
            (std::vector<std::string>{R"(update-progress {"version":"0.3.0","received":0,"total":300})",
                                      R"(update-progress {"version":"0.3.0","received":114,"total":300})",
                                      R"(update-progress {"version":"0.3.0","received":300,"total":null})",
                                      R"(update-phase {"phase":"ready","version":"0.3.0","notes":""})"}));
}

TEST_F(Commands, ReadyNotesArePassedThrough) {
  // Quotes and the line break have to be escaped in the JSON, while the non-ASCII check mark
  // passes through as it is, in the answer and in the event alike.
  pending.record_offer("1.0.0-rc.1", "Line \"one\"\nzwei ✓", offer("1.0.0-rc.1", "Line \"one\"\nzwei ✓"));
  EXPECT_EQ(download(),
            "{\"status\":\"ready\",\"version\":\"1.0.0-rc.1\",\"notes\":\"Line \\\"one\\\"\\nzwei ✓\"}");
  EXPECT_EQ(events(app).back(),
            "update-phase {\"phase\":\"ready\",\"version\":\"1.0.0-rc.1\",\"notes\":\"Line "
            "\\\"one\\\"\\nzwei ✓\"}");
}

TEST_F(Commands, InstallWithNothingDownloadedFailsAndOutcomesMapToStatuses) {
  // std::get throws if the answer is a handover instead of a result, so that would fail the test
  // too.
  EXPECT_EQ(to_json(std::get<InstallResult>(install_update(pending, services))), R"({"status":"failed"})");

  EXPECT_TRUE(app.emitted().empty());

  struct Case {
    InstallOutcome outcome;
    // Empty stands for a handover, where the command returns no InstallResult to turn into JSON.
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {{InstallOutcome::Kind::Installed, {}}, R"({"status":"installed"})"},
      {{InstallOutcome::Kind::Failed, Failure::signature("x")}, R"({"status":"rejected"})"},
      {{InstallOutcome::Kind::Failed, Failure::network("x")}, R"({"status":"offline"})"},
      {{InstallOutcome::Kind::Failed, Failure::other("x")}, R"({"status":"failed"})"},
      {{InstallOutcome::Kind::NothingToInstall, {}}, R"({"status":"failed"})"},
      {{InstallOutcome::Kind::HandedOver, {}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The scripted outcome alone decides the answer, so the state can stay empty for every case.
    steps->on_install = [&](PendingUpdate&) { return c.outcome; };
    const auto answer = install_update(pending, services);
    const auto* result = std::get_if<InstallResult>(&answer);
    EXPECT_EQ(result ? std::optional(to_json(*result)) : std::nullopt, c.answer);
  }
}

TEST_F(Commands, HandleCommandRunsOnWorkersAndRepliesOnce) {
  pending.record_offer("0.3.0", "n", offer("0.3.0", "n"));
  struct Call {
    UpdateCommand command;
    std::string text;
  };
  // The order matters because the calls share one state: the first check finds the recorded offer,
  // the download turns it into a package, and the same check then answers ready.
  const Call calls[] = {
      {UpdateCommand::Check, R"({"status":"available","version":"0.3.0","notes":"n"})"},
      {UpdateCommand::Download, R"({"status":"ready","version":"0.3.0","notes":"n"})"},
      {UpdateCommand::Check, R"({"status":"ready","version":"0.3.0","notes":"n"})"},
  };
  const auto caller = std::this_thread::get_id();
  for (const auto& call : calls) {
    // One promise per call: set_value throws when used twice, so a second reply to the same call
    // would not go unnoticed. The worker's thread id travels with the outcome.
    std::promise<std::pair<platform::CallOutcome, std::thread::id>> replied;
    auto future = replied.get_future();
    handle_command(call.command, pending, services, [&replied](platform::CallOutcome outcome) {
      replied.set_value({std::move(outcome), std::this_thread::get_id()});
    });
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << call.text;
    const auto [outcome, thread] = future.get();
    EXPECT_TRUE(outcome.ok()) << call.text;
    EXPECT_EQ(outcome.text(), call.text);
    EXPECT_NE(thread, caller) << "the command runs on the update flow's workers";
  }
}

// Another copy holds the data folder's update lock: each command waits for it, and the end of the
// update flow ends the wait with the command's failure instead of keeping the exit waiting.
TEST_F(Commands, WaitForAnotherCopysLockEndsWithTheUpdateFlow) {
  const auto folder = app.app_data_dir().value();
  // The lock file lives in this folder, which has to exist before the lock can be taken.
  std::filesystem::create_directories(folder);
  auto other_copy = platform::try_lock_file(folder / kUpdateLockFileName);
  // Two conditions: the attempt worked without an error, and it really obtained the lock.
  // `other_copy` then holds it until the test ends.
  ASSERT_TRUE(other_copy && other_copy.value());
  struct Case {
    const char* name;
    std::function<std::string()> run;
    const char* answer;
  };
  const std::vector<Case> cases = {
      {"check", [this] { return check(); }, R"({"status":"unavailable"})"},
      {"download", [this] { return download(); }, R"({"status":"failed"})"},
      {"install",
       [this] {
         const auto answer = install_update(pending, services);
         const auto* result = std::get_if<InstallResult>(&answer);
         return result ? to_json(*result) : std::string("handed over");
       },
       R"({"status":"failed"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An offer in memory answers a check without the folder; the other two need one.
    pending.clear();
    if (std::string(c.name) != "check") pending.record_offer("0.3.0", "", offer("0.3.0", std::nullopt));
    // Each case needs its own signal, since the shutdown at the end of the previous case has used
    // up the old one.
    services.stop = std::make_shared<StopSignal>();
    // The launch policy forces a separate thread; a deferred call would not start until get() and
    // could not be seen waiting.
    auto answer = std::async(std::launch::async, c.run);
    // Still running after 300 ms is taken as waiting for the lock; an early answer would mean that
    // the command ignored it.
    EXPECT_EQ(answer.wait_for(300ms), std::future_status::timeout) << "it did not wait for the lock";
    shut_down_update_flow(services);
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), c.answer);
  }
  // No command got past the lock: neither the download nor the staging step was reached in any
  // case.
  EXPECT_TRUE(downloads.empty());
  EXPECT_TRUE(staged.empty());
}

}  // namespace
}  // namespace quorvel::update_flow
