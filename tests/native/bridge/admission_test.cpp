// Admission of page calls: origin kind, the access table per window, argument decoding.
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "bridge_support.hpp"

namespace quorvel::bridge::testing {
namespace {

// Sends page calls to a Bridge and compares the answers with exact texts, for admission first and
// then for the hand-over to the update flow. The Admission tests share one fake application with
// three open windows and a bridge attached to it. The UpdateCommands tests build their own
// objects, and two of them pass in a handler that records or holds what reaches it. Usually call()
// waits for the answer and returns it; tests that hold an answer back, or run without an attached
// application, use Bridge::call directly.
const std::vector<std::string> kWindows = {"main", "updates", "about"};

// Arguments that decode for each command, as a page of window `label` would send them.
std::string valid_args(const std::string& command, const std::string& label) {
  if (command == "check_for_update") return R"({"manual":true})";
  if (command == "listen") return R"({"event":"update-phase"})";
  if (command == "unlisten") return R"({"event":"update-phase","id":12345})";
  if (command == "emit") return R"({"event":"menu-soon","payload":null})";
  if (command == "emit_to") return R"({"target":"main","event":"menu-soon"})";
  // A page may close only its own window, so the label is the caller's: for about the text is
  // {"label":"about"}.
  if (command == "close_window") return R"({"label":")" + label + R"("})";
  // download_update, install_update and restart need no key, so an empty object decodes for them.
  return "{}";
}

// The rows below are filled by position, so the flags must stay in the order main, updates, about.
struct AccessRow {
  std::string command;
  bool main, updates, about;
};

// Written out here and not taken from program_access(), so a grant changed in the configuration
// record fails a test instead of moving the expectation with it.
const std::vector<AccessRow> kAccessTable = {
    {"check_for_update", true, true, false},
    {"download_update", true, true, false},
    {"install_update", true, true, false},
    {"restart", true, true, false},
    {"listen", true, true, false},
    {"unlisten", true, true, false},
    {"emit", true, true, false},
    {"emit_to", true, true, false},
    {"close_window", false, true, true},
};

class Admission : public ::testing::Test {
 protected:
  Admission() {
    open_windows(app);
    bridge.attach(app);
  }
  // Members are destroyed in reverse order, so the bridge goes before the application it is
  // attached to.
  FakeApp app;
  Bridge bridge{program_access()};
};

// The page's name of the command the bridge handed on: shows that each admitted name reaches the
// update flow as its own command.
std::string command_name(update_flow::UpdateCommand command) {
  switch (command) {
    case update_flow::UpdateCommand::Check:
      return "check_for_update";
    case update_flow::UpdateCommand::Download:
      return "download_update";
    case update_flow::UpdateCommand::Install:
      return "install_update";
  }
  // Reached only by a value outside the three cases; an empty name matches none of the expected
  // ones.
  return "";
}

TEST_F(Admission, EachWindowReachesExactlyTheCommandsGrantedToIt) {
  for (const AccessRow& row : kAccessTable) {
    for (const std::string& label : kWindows) {
      // For close_window this gives false for main and true for updates and about. Any label other
      // than main and updates falls to the about flag, so a fourth window in kWindows would need
      // its own column.
      const bool granted = label == "main" ? row.main : label == "updates" ? row.updates : row.about;
      SCOPED_TRACE(row.command + " from " + label);
      // The arguments decode for the command, so a refusal here has to come from the access check.
      auto outcome = call(bridge, app, local_page(label), row.command, valid_args(row.command, label));
      if (granted) {
        EXPECT_TRUE(outcome.ok()) << outcome.text();
      } else {
        EXPECT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.text(), "Command " + row.command + " not allowed by ACL");
      }
    }
  }
}

// Makes 27 calls, nine commands from three windows. The origins differ from local_page() only in
// the false flag, so pairs granted to a local page must be refused too, with the same text as an
// ungranted command.
TEST_F(Admission, RemotePageIsRefusedEveryCommandAndNothingRuns) {
  std::atomic<int> runs{0};
  Bridge counting(program_access(),
                  [&](update_flow::UpdateCommand, const Arguments&, platform::CallReply reply) {
                    ++runs;
                    // Replies as well as counts, so a call let through by mistake shows up in the
                    // checks without the ten second wait in call().
                    reply(platform::CallOutcome::resolved("null"));
                  });
  counting.attach(app);
  for (const AccessRow& row : kAccessTable) {
    for (const std::string& label : kWindows) {
      SCOPED_TRACE(row.command + " from remote page in " + label);
      auto outcome = call(counting, app, remote_page(label), row.command, valid_args(row.command, label));
      EXPECT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.text(), "Command " + row.command + " not allowed by ACL");
    }
  }
  // A refusal text alone does not prove that nothing ran, so the effects are looked at too. call()
  // runs posted work before it returns, so a close or restart queued for the main thread would be
  // visible here.
  EXPECT_EQ(runs.load(), 0);
  EXPECT_EQ(counting.subscriptions().size(), 0u);
  EXPECT_TRUE(app.scripts().empty());
  EXPECT_EQ(app.restart_requests(), 0);
  for (const std::string& label : kWindows) EXPECT_EQ(close_requests(app, label), 0);
}

TEST_F(Admission, UnknownCommandNamesAreRefusedLikeUngrantedOnes) {
  // One name is a real command with a letter added and one differs only in case, so matching by
  // prefix or without case would be noticed. The empty name leaves two spaces in the expected
  // text, "Command  not allowed by ACL".
  for (std::string name :
       {"no_such_command", "check_for_updates", "", "Check_For_Update", "plugin:window|close"}) {
    auto outcome = call(bridge, app, local_page("main"), name, "{}");
    EXPECT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.text(), "Command " + name + " not allowed by ACL");
  }
}

TEST_F(Admission, GrantedButUnservedCommandIsRefused) {
  // Granting everything takes the name past the access check, so the refusal comes from a later
  // step and has a different text.
  Bridge wide([](const std::string&, const std::string&) { return true; });
  wide.attach(app);
  auto outcome = call(wide, app, local_page("main"), "app_version", "{}");
  EXPECT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.text(), "command app_version not found");
}

struct ArgumentCase {
  std::string command;
  std::string label;
  std::string args;
  bool ok;
  // The whole expected text: a JSON value when ok is true, the refusal otherwise.
  std::string answer;
};

TEST_F(Admission, ArgumentsDecodeOrAreRefusedWithTheDecoderText) {
  // Empty text and null count as an object without keys, while an array is refused as a sequence.
  // For id, -1 is an invalid value but 1.5 an invalid type. The fixture's bridge has no update
  // handler, so admitted update commands answer with a fixed status, unavailable for the check and
  // failed for the other two.
  const std::vector<ArgumentCase> cases = {
      {"check_for_update", "main", "{}", false, "command check_for_update missing required key manual"},
      {"check_for_update", "main", "", false, "command check_for_update missing required key manual"},
      {"check_for_update", "main", "null", false, "command check_for_update missing required key manual"},
      {"check_for_update", "updates", R"({"manual":"yes"})", false,
       R"(invalid args `manual` for command `check_for_update`: invalid type: string "yes", expected a boolean)"},
      {"check_for_update", "main", R"({"manual":null})", false,
       "invalid args `manual` for command `check_for_update`: invalid type: null, expected a boolean"},
      {"check_for_update", "main", R"({"manual":1})", false,
       "invalid args `manual` for command `check_for_update`: invalid type: integer `1`, expected a boolean"},
      {"check_for_update", "main", "[true]", false,
       "invalid args for command `check_for_update`: invalid type: sequence, expected a map"},
      {"check_for_update", "main", "{manual:true", false,
       "invalid args for command `check_for_update`: the arguments are not valid JSON"},
      // Extra keys are ignored; the value of `manual` changes nothing here.
      {"check_for_update", "main", R"({"manual":false,"extra":[1,{"x":2}]})", true,
       R"({"status":"unavailable"})"},
      {"check_for_update", "updates", R"({"manual":true})", true, R"({"status":"unavailable"})"},
      {"download_update", "main", R"({"anything":1})", true, R"({"status":"failed"})"},
      {"install_update", "updates", "{}", true, R"({"status":"failed"})"},
      {"listen", "main", "{}", false, "command listen missing required key event"},
      {"listen", "main", R"({"event":7})", false,
       "invalid args `event` for command `listen`: invalid type: integer `7`, expected a string"},
      {"unlisten", "main", R"({"id":-1})", false,
       "invalid args `id` for command `unlisten`: invalid value: integer `-1`, expected u64"},
      {"unlisten", "main", R"({"id":1.5})", false,
       "invalid args `id` for command `unlisten`: invalid type: floating point `1.5`, expected u64"},
      {"close_window", "updates", "{}", false, "command close_window missing required key label"},
      {"emit_to", "main", R"({"event":"menu-soon"})", false, "command emit_to missing required key target"},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    auto outcome = call(bridge, app, local_page(c.label), c.command, c.args);
    EXPECT_EQ(outcome.ok(), c.ok);
    EXPECT_EQ(outcome.text(), c.answer);
  }
}

TEST_F(Admission, AccessIsCheckedBeforeArguments) {
  // Both steps would refuse this call, since about has no grant and {} lacks manual; the text
  // shows which one answered. The second call does the same with arguments that are not even JSON.
  auto outcome = call(bridge, app, local_page("about"), "check_for_update", "{}");
  EXPECT_EQ(outcome.text(), "Command check_for_update not allowed by ACL");
  outcome = call(bridge, app, remote_page("main"), "check_for_update", "not json");
  EXPECT_EQ(outcome.text(), "Command check_for_update not allowed by ACL");
}

TEST(UpdateCommands, ReachTheUpdateFlowDecodedOnTheCallingThread) {
  FakeApp app;
  const auto caller = std::this_thread::get_id();
  std::vector<std::string> seen;
  Bridge bridge(program_access(), [&](update_flow::UpdateCommand command, const Arguments& args,
                                      platform::CallReply reply) {
    // has() comes first because only check_for_update is sure to carry the key. {"manual":false}
    // is recorded as "check_for_update automatic", and install_update with {} as the bare name.
    seen.push_back(command_name(command) +
                   (args.has("manual") ? args.boolean("manual") ? " manual" : " automatic" : ""));
    // The update flow moves the command to its own workers; the bridge adds no second hop.
    EXPECT_EQ(std::this_thread::get_id(), caller);
    reply(platform::CallOutcome::resolved(R"({"status":"upToDate"})"));
  });
  bridge.attach(app);

  auto outcome = call(bridge, app, local_page("updates"), "check_for_update", R"({"manual":false,"x":1})");
  EXPECT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.text(), R"({"status":"upToDate"})");
  outcome = call(bridge, app, local_page("main"), "check_for_update", R"({"manual":true})");
  EXPECT_TRUE(outcome.ok());
  outcome = call(bridge, app, local_page("main"), "install_update", "{}");
  EXPECT_TRUE(outcome.ok());
  // Refused calls never reach the update flow.
  call(bridge, app, local_page("main"), "check_for_update", "{}");
  call(bridge, app, local_page("main"), "check_for_update", R"({"manual":"yes"})");
  call(bridge, app, local_page("about"), "download_update", "{}");

  // Six calls leave three entries: the missing key, the wrong type and the window without a grant
  // add none.
  EXPECT_EQ(seen, (std::vector<std::string>{"check_for_update automatic", "check_for_update manual",
                                            "install_update"}));
}

TEST(UpdateCommands, SeveralCallsInFlightCompleteInAnyOrder) {
  FakeApp app;
  std::mutex mutex;
  std::map<std::string, platform::CallReply> held;
  Bridge bridge(program_access(),
                [&](update_flow::UpdateCommand command, const Arguments&, platform::CallReply reply) {
                  std::lock_guard lock(mutex);
                  // Keeps the reply past the return of the handler without using it. There is one
                  // slot per command name, so a second call of the same command would replace the
                  // first.
                  held[command_name(command)] = std::move(reply);
                });
  bridge.attach(app);
  std::vector<std::string> answered;
  const std::vector<std::string> names = {"check_for_update", "download_update", "install_update"};
  for (const std::string& name : names) {
    // call() would block here, since no answer comes until all three replies are held. The manual
    // key is an ignored extra for download and install.
    bridge.call(local_page("main"), name, R"({"manual":true})",
                [&answered, &mutex, name](platform::CallOutcome o) {
                  std::lock_guard lock(mutex);
                  answered.push_back(name + "=" + o.text());
                });
  }
  // Polls for about four seconds at most, 2000 rounds of 2 ms, and sleeps without the lock so that
  // a handler can store its reply.
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(mutex);
      if (held.size() == 3) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::map<std::string, platform::CallReply> replies;
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(held.size(), 3u) << "all three calls are in flight at once";
    // Copied out so that the replies can be used without the lock: using one leads to the answer
    // callback, which takes the same mutex, and a std::mutex must not be locked twice by one
    // thread.
    replies = held;
  }
  // The last call finishes first; each answer reaches its own call.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    replies.at (*it)(platform::CallOutcome::resolved("\"" + *it + "\""));
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(answered, (std::vector<std::string>{R"(install_update="install_update")",
                                                R"(download_update="download_update")",
                                                R"(check_for_update="check_for_update")"}));
}

TEST(UpdateCommands, CallsBeforeTheApplicationRunsAreRefused) {
  FakeApp app;
  // attach() is not called on this bridge. The table grants the command to main and it needs no
  // arguments, so the missing application is what is left to refuse it.
  Bridge bridge(program_access());
  std::optional<platform::CallOutcome> answer;
  bridge.call(local_page("main"), "download_update", "{}", [&](platform::CallOutcome o) { answer = o; });
  // Nothing here waits or runs posted work, so the answer must have come before Bridge::call
  // returned.
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok());
}

}  // namespace
}  // namespace quorvel::bridge::testing
