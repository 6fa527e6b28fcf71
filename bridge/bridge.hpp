// The native side of the page-shell bridge: admits or refuses every page call, runs the admitted
// command, keeps the pages' event subscriptions and delivers events to them.
//
// Admission, in this order: the call must come from a page of the program's own origin (the
// backend decides that from the web view, never from the page); the access table must grant
// the command to the calling window's label; the arguments must decode. Only then does the
// command run: the update commands as their own task on the worker pool, the bridge's own
// operations at once, window close and restart on the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/arguments.hpp"
#include "bridge/subscriptions.hpp"
#include "bridge/update_command_runner.hpp"
#include "platform/desktop.hpp"

namespace quorvel::bridge {

// Whether the access table grants `command` to pages of the program's own origin in window
// `label`.
using AccessCheck = std::function<bool(const std::string& command, const std::string& label)>;

class Bridge {
 public:
  explicit Bridge(AccessCheck access, UpdateCommandRunner updates = unavailable_update_commands());
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Connects the bridge to the running application (windows, page scripts, restart) and makes it
  // the application's event broadcast. Called once, on the main thread, before the first page
  // loads (ShellHooks::before_windows). Calls that arrive earlier are refused.
  void attach(platform::Application& app);

  // What the shell needs of the bridge, for the composition root to put into ShellHooks: the
  // page-call, page-gone, close-request and bootstrap-script handlers, and `attach`, which the
  // root calls first thing in its before_windows.
  struct Hooks {
    platform::PageCallHandler page_call;
    platform::PageGoneHandler page_gone;
    std::function<void(const platform::CallOrigin& origin)> page_close_request;
    std::function<std::string(const std::string& label)> page_bootstrap_script;
    std::function<void(platform::Application& app)> attach;
  };
  [[nodiscard]] Hooks hooks();

  // The callbacks for ShellHooks. They refer to this bridge, which must outlive the shell's run.
  [[nodiscard]] platform::PageCallHandler page_call_handler();
  [[nodiscard]] platform::PageGoneHandler page_gone_handler();
  [[nodiscard]] std::function<std::string(const std::string& label)> page_bootstrap_script_provider() const;

  // One page call; `reply` is called exactly once, from whichever thread finishes the call.
  void call(const platform::CallOrigin& origin, const std::string& name, const std::string& args_json,
            platform::CallReply reply);
  // The engine reports that a page asked to close its window (a script's window.close()): it
  // closes only where the page's close call would be admitted.
  void page_close_request(const platform::CallOrigin& origin);
  // A page document ended: its subscriptions end with it.
  void page_gone(const platform::PageRef& page);

  // Sends an event to every page subscribed to it now (only those of window `label` for
  // emit_to). False when the name is invalid, the payload is not JSON or the bridge is not
  // attached; nothing is sent then. Any thread.
  bool emit(const std::string& event, const std::string& payload_json);
  bool emit_to(const std::string& label, const std::string& event, const std::string& payload_json);

  [[nodiscard]] const Subscriptions& subscriptions() const { return subscriptions_; }

 private:
  using Run = std::function<void(const platform::CallOrigin&, const Arguments&, platform::CallReply)>;
  struct Command {
    std::vector<ArgSpec> args;
    Run run;
  };

  void register_commands();
  bool send(const std::optional<std::string>& label, const std::string& event,
            const std::string& payload_json);

  void listen(const platform::CallOrigin& origin, const Arguments& args, platform::CallReply reply);
  void unlisten(const platform::CallOrigin& origin, const Arguments& args, platform::CallReply reply);
  void emit_from_page(const Arguments& args, bool to_window, platform::CallReply reply);
  void close_window(const platform::CallOrigin& origin, const Arguments& args, platform::CallReply reply);
  void restart(platform::CallReply reply);

  AccessCheck access_;
  UpdateCommandRunner updates_;
  std::map<std::string, Command, std::less<>> commands_;
  std::atomic<platform::Application*> app_{nullptr};
  Subscriptions subscriptions_;
  // Held while one event is handed to its pages, so that every page sees events in the order
  // they were sent, whichever threads send them.
  std::mutex send_mutex_;
};

}  // namespace quorvel::bridge
