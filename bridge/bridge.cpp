/*
 * Answers calls from pages by running commands from a table that the constructor fills, and sends
 * events to subscribed pages as scripts. A call goes through the access test, the lookup, the
 * argument decoding and a test that an application is attached; the first that fails rejects it.
 * Events from pages and from the application meet in send, which finds its receivers in the
 * subscriptions that listen adds and that unlisten and page_gone remove. Until attach has stored
 * the application, calls are rejected and events are dropped.
 */
#include "bridge/bridge.hpp"

#include <exception>
#include <memory>

#include <nlohmann/json.hpp>

#include "bridge/event_name.hpp"
#include "bridge/page_bootstrap.hpp"
#include "bridge/texts.hpp"
#include "config/names.hpp"
#include "formats/json_text.hpp"

namespace quorvel::bridge {

namespace {

using platform::CallOutcome;
using platform::CallReply;

// The JSON text that answers a command with no result of its own.
constexpr const char* kNull = "null";

}  // namespace

Bridge::Bridge(AccessCheck access, UpdateCommandRunner updates)
    : access_(std::move(access)), updates_(std::move(updates)) {
  // The table's handlers capture this, so the bridge must stay at one address. The table is not
  // changed after this, so later lookups take no lock.
  register_commands();
}

void Bridge::register_commands() {
  namespace op = config;
  using update_flow::UpdateCommand;
  // Builds the handler for one update command. The inner lambda copies the command value, because
  // the parameter is gone by the time a page calls.
  auto update = [this](UpdateCommand command) {
    return [this, command](const platform::CallOrigin&, const Arguments& args, CallReply reply) {
      updates_(command, args, std::move(reply));
    };
  };
  // The third field of an argument spec is `required`, true unless given: here "manual" must be
  // sent and "atStart" may be left out.
  commands_[std::string(op::kCheckForUpdate)] = {
      {{"manual", ArgKind::Boolean}, {"atStart", ArgKind::Boolean, false}}, update(UpdateCommand::Check)};
  commands_[std::string(op::kDownloadUpdate)] = {{}, update(UpdateCommand::Download)};
  commands_[std::string(op::kInstallUpdate)] = {{}, update(UpdateCommand::Install)};

  commands_[std::string(op::kListen)] = {
      {{"event", ArgKind::String}},
      [this](const auto& origin, const auto& args, auto reply) { listen(origin, args, std::move(reply)); }};
  // "event" is declared so that its kind is checked when sent, but unlisten goes by the page and
  // "id" alone.
  commands_[std::string(op::kUnlisten)] = {
      {{"event", ArgKind::String, false}, {"id", ArgKind::Unsigned}},
      [this](const auto& origin, const auto& args, auto reply) { unlisten(origin, args, std::move(reply)); }};
  // A payload left out reaches the subscribers as null, through json_text.
  commands_[std::string(op::kEmit)] = {
      {{"event", ArgKind::String}, {"payload", ArgKind::Json, false}},
      [this](const auto&, const auto& args, auto reply) { emit_from_page(args, false, std::move(reply)); }};
  commands_[std::string(op::kEmitTo)] = {
      {{"target", ArgKind::String}, {"event", ArgKind::String}, {"payload", ArgKind::Json, false}},
      [this](const auto&, const auto& args, auto reply) { emit_from_page(args, true, std::move(reply)); }};
  commands_[std::string(op::kCloseWindow)] = {{{"label", ArgKind::String}},
                                              [this](const auto& origin, const auto& args, auto reply) {
                                                close_window(origin, args, std::move(reply));
                                              }};
  commands_[std::string(op::kRestart)] = {
      {}, [this](const auto&, const auto&, auto reply) { restart(std::move(reply)); }};
}

void Bridge::attach(platform::Application& app) {
  // Stored before the sink is set, so that an event arriving through the sink already finds an
  // application in send.
  app_.store(&app);
  app.set_event_sink([this](const std::string& event, const std::string& payload_json) {
    return emit(event, payload_json);
  });
}

Bridge::Hooks Bridge::hooks() {
  Hooks hooks;
  hooks.page_call = page_call_handler();
  hooks.page_gone = page_gone_handler();
  hooks.page_bootstrap_script = page_bootstrap_script_provider();
  hooks.page_close_request = [this](const platform::CallOrigin& origin) { page_close_request(origin); };
  hooks.attach = [this](platform::Application& app) { attach(app); };
  return hooks;
}

platform::PageCallHandler Bridge::page_call_handler() {
  return [this](const platform::CallOrigin& origin, const std::string& name, const std::string& args_json,
                CallReply reply) { call(origin, name, args_json, std::move(reply)); };
}

platform::PageGoneHandler Bridge::page_gone_handler() {
  return [this](const platform::PageRef& page) { this->page_gone(page); };
}

std::function<std::string(const std::string&)> Bridge::page_bootstrap_script_provider() const {
  return [](const std::string& label) { return page_bootstrap_script(label); };
}

// Runs the checks from the cheapest to tell apart by caller to the ones that need the command, and
// answers the first failure. A command's handler may therefore count on decoded arguments and an
// attached application.
void Bridge::call(const platform::CallOrigin& origin, const std::string& name, const std::string& args_json,
                  CallReply reply) {
  // Every grant of the access table is for pages of the program's own origin only.
  if (!origin.local || !access_ || !access_(name, origin.page.label)) {
    reply(CallOutcome::rejected(texts::not_allowed(name)));
    return;
  }
  auto command = commands_.find(name);
  if (command == commands_.end()) {
    reply(CallOutcome::rejected(texts::unknown_command(name)));
    return;
  }
  auto args = decode_arguments(name, args_json, command->second.args);
  if (!args) {
    reply(CallOutcome::rejected(args.error().message));
    return;
  }
  // close_window and restart use app_ without a null test and rely on this one; nothing here sets
  // it back to null.
  if (app_.load() == nullptr) {
    reply(CallOutcome::rejected(texts::not_running()));
    return;
  }

  try {
    // The reply is passed as a copy, so the handler below still holds a usable one if the command
    // throws. Exceptions from work that runs after the command has returned do not come through
    // here.
    command->second.run(origin, args.value(), reply);
  } catch (const std::exception& error) {
    reply(CallOutcome::rejected(error.what()));
  }
}

void Bridge::page_gone(const platform::PageRef& page) {
  subscriptions_.remove_page(page);
}

bool Bridge::emit(const std::string& event, const std::string& payload_json) {
  return send(std::nullopt, event, payload_json);
}

bool Bridge::emit_to(const std::string& label, const std::string& event, const std::string& payload_json) {
  return send(label, event, payload_json);
}

// Shared end of emit and emit_to; an empty label means the pages of all windows. The name and
// payload are checked before any page is reached, so a refused event is not delivered in part.
bool Bridge::send(const std::optional<std::string>& label, const std::string& event,
                  const std::string& payload_json) {
  platform::Application* app = app_.load();
  if (app == nullptr || !is_valid_event_name(event)) return false;
  auto payload = nlohmann::json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
  if (payload.is_discarded()) return false;
  // The script gets text written anew from the parsed value, not the caller's string. It is made
  // once, before the lock, and shared by all targets.
  const std::string payload_text = formats::json_text(payload);

  // The lock covers both the lookup of targets and the delivery. It is not recursive, so nothing
  // run under it may send another event on the same thread.
  std::lock_guard lock(send_mutex_);
  for (const EventTarget& target : subscriptions_.targets(event, label)) {
    app->evaluate_in_page(target.page, event_delivery_script(event, target.ids, payload_text));
  }
  // True means the event was accepted, even when no page is subscribed to it.
  return true;
}

void Bridge::listen(const platform::CallOrigin& origin, const Arguments& args, CallReply reply) {
  const std::string event = args.string("event");
  if (!is_valid_event_name(event)) {
    reply(CallOutcome::rejected(texts::bad_event_name(event)));
    return;
  }
  // The subscription belongs to the calling page as given by the origin, not by an argument. It
  // exists before the reply goes out, so an event may be sent to the page before it has its
  // number. The number is answered as JSON text, such as 5.
  reply(CallOutcome::resolved(std::to_string(subscriptions_.add(origin.page, event))));
}

void Bridge::unlisten(const platform::CallOrigin& origin, const Arguments& args, CallReply reply) {
  // A page can end only its own subscriptions; an unknown number is not an error (the page may
  // have been told twice).
  subscriptions_.remove(origin.page, args.number("id"));
  reply(CallOutcome::resolved(kNull));
}

void Bridge::emit_from_page(const Arguments& args, bool to_window, CallReply reply) {
  const std::string event = args.string("event");
  if (!is_valid_event_name(event)) {
    reply(CallOutcome::rejected(texts::bad_event_name(event)));
    return;
  }
  // json_text yields valid JSON, the name was tested above and call has seen an application, so
  // the results of emit and emit_to need no test below. A target window without subscribers still
  // resolves with null.
  const std::string payload = args.json_text("payload");
  if (to_window) {
    emit_to(args.string("target"), event, payload);
  } else {
    emit(event, payload);
  }
  reply(CallOutcome::resolved(kNull));
}

void Bridge::close_window(const platform::CallOrigin& origin, const Arguments& args, CallReply reply) {
  const std::string label = args.string("label");
  // The access table grants the command by the caller's label, and this test ties the argument to
  // that same label: a page in "a" that names "b" is rejected.
  if (label != origin.page.label) {
    reply(CallOutcome::rejected(texts::close_other_window(label)));
    return;
  }
  platform::Application* app = app_.load();
  // Window requests belong to the main thread; the title-bar close takes the same path.
  app->post_to_main([app, label, reply = std::move(reply)] {
    platform::Window* window = app->window(label);
    if (window == nullptr) {
      reply(CallOutcome::rejected(texts::no_window(label)));
      return;
    }
    platform::Status closed = window->close();
    reply(closed ? CallOutcome::resolved(kNull) : CallOutcome::rejected(closed.error().message));
  });
}

void Bridge::page_close_request(const platform::CallOrigin& origin) {
  // Admitted like the page's own close call; the page hears nothing either way.
  const std::string args = nlohmann::json{{"label", origin.page.label}}.dump();
  call(origin, std::string(config::kCloseWindow), args, [](CallOutcome) {});
}

void Bridge::restart(CallReply reply) {
  platform::Application* app = app_.load();
  // The page is answered before the restart is queued, because once the restart is under way there
  // may be no page left to answer.
  reply(CallOutcome::resolved(kNull));
  app->post_to_main([app] { app->request_restart(); });
}

}  // namespace quorvel::bridge
