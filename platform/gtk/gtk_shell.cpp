/*
 * Runs the desktop application on one GLib main loop: run() prepares GTK and the web context,
 * queues the startup sequence, and after the loop ends tears the windows down and picks the
 * result. windows_ owns the live windows by label, while creation_order_ remembers their order and
 * released_ holds destroyed ones until the loop turns again. Window callbacks come in through the
 * close and destroy methods and go out to registered handlers and hooks. Requests from other
 * threads are queued to the main thread before they touch this state.
 */
#include "platform/gtk/gtk_shell.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "platform/app_identity.hpp"
#include "platform/gtk/gtk_menu.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/web_view_containment.hpp"
#include "platform/gtk/webkit_schemes.hpp"
#include "platform/gtk/window_icon.hpp"
#include "platform/paths.hpp"
#include "platform/startup_sequence.hpp"

namespace quorvel::platform::gtk {

namespace {

// Read once at start (see program_file).
std::optional<std::filesystem::path> read_program_file() {
  // A failed lookup is not fatal here; it becomes an error only when current_exe() is asked.
  auto file = program_file();
  if (!file) return std::nullopt;
  return file.value();
}

// Handlers run in the order they were registered; one added during a round is first called in the
// next round.
template <typename Handlers, typename... Args>
void notify_all(const Handlers& handlers, Args&... args) {
  const Handlers copy = handlers;  // a handler may register another one
  for (const auto& handler : copy) {
    try {
      handler(args...);
    } catch (...) {
      // A failing observer must not stop the others or unwind into GTK.
    }
  }
}

}  // namespace

// The arguments are copied now because gtk_init_check in run() removes the options GTK understands
// from argv. The program name, argv[0], is left out.
GtkShell::GtkShell(int argc, char** argv) : argc_(argc), argv_(argv), exe_(read_program_file()) {
  for (int i = 1; i < argc; ++i) arguments_.emplace_back(argv[i]);
}

GtkShell::~GtkShell() {
  // Windows go first, while the web context their views were made with is still there; members are
  // destroyed only after this body.
  windows_.clear();
  released_.clear();
  if (loop_ != nullptr) g_main_loop_unref(loop_);
}

Result<int> GtkShell::run(const std::vector<WindowDescription>& configured_windows, ShellHooks hooks) {
  // The program name is the application id: the Wayland app id and the X11 class by which
  // desktops match windows to the desktop entry (app.quorvel.desktop) and its icon.
  if (!hooks.application_id.empty()) g_set_prgname(hooks.application_id.c_str());
  if (gtk_init_check(&argc_, &argv_) == FALSE) return Error{"cannot open the display"};
  if (!hooks.application_id.empty()) gdk_set_program_class(hooks.application_id.c_str());
  mark_main_thread();
  // `hooks` is moved from here on, so later code has to read hooks_.
  hooks_ = std::move(hooks);
  // Ephemeral: the web views keep no cookies, cache or storage on disk.
  context_ = adopt(webkit_web_context_new_ephemeral());
  if (!context_) return Error{"cannot create the web context"};
  PageProtocolHandler pages = hooks_.page_protocol;
  if (!pages) {
    pages = [](const std::string&) {
      return PageResponse{500, {{"Content-Type", "text/plain"}}, "no page protocol is installed"};
    };
  }
  // Both schemes are registered before the loop starts, and so before the startup sequence can
  // create a window that loads a page.
  register_page_scheme(context_.get(), std::move(pages));
  register_call_scheme(context_.get(), hooks_.page_call,
                       [this](WebKitWebView* view) { return caller_of(view); });
  refuse_downloads(context_.get());
  enable_automation();
  install_default_window_icon(hooks_.window_icon_png);

  loop_ = g_main_loop_new(nullptr, FALSE);
  // Queued, not called directly: a failing startup ends the loop through end_loop(), which quits
  // it only when running_ is set, and a quit made before g_main_loop_run would be lost.
  queue_on_main([this, configured_windows] { start(configured_windows); });
  running_ = true;
  g_main_loop_run(loop_);
  // Cleared before finish_loop(), so that windows destroyed during teardown do not make
  // window_destroyed() set an exit code.
  running_ = false;
  finish_loop();
  // A setup failure outranks a restart or an exit code: the 1 that fail_setup() passes to
  // end_loop() is never returned, because the error is.
  if (setup_failure_) {
    Error error{*setup_failure_};
    error.category = ErrorCategory::Setup;
    return error;
  }
  // Also a restart asked for while the loop was ending (an installation the end waited for).
  if (restart_requested_.load()) return kRestartExitCode;
  return exit_code_.value_or(0);
}

void GtkShell::start(const std::vector<WindowDescription>& configured_windows) {
  if (auto failure = run_startup_sequence(*this, configured_windows, hooks_)) fail_setup(*failure);
}

void GtkShell::fail_setup(const std::string& text) {
  setup_failure_ = text;
  end_loop(1);
}

void GtkShell::end_loop(int code) {
  // The last code wins: an exit with 3 followed by one with 0 before the loop returns gives 0.
  // Outside the loop the code is only recorded.
  exit_code_ = code;
  if (running_) g_main_loop_quit(loop_);
}

void GtkShell::finish_loop() {
  if (finished_) return;
  finished_ = true;
  // Exit handlers run while the windows still exist and can be looked up.
  notify_all(exit_handlers_);
  std::vector<std::string> labels = creation_order_;
  // Newest first, so a window normally goes before the owner it was created for. Labels of windows
  // already closed are still in the list, and host() answers nullptr for them.
  for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
    if (HostWindow* window = host(*it)) window->destroy();
  }
  released_.clear();
  // Let WebKit hand the destroyed views' pages back before the process goes.
  while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
  }
  // The iterations above may have destroyed further windows, so the list is emptied once more.
  released_.clear();
}

// ---- windows -----------------------------------------------------------------------------------

HostWindow* GtkShell::host(const std::string& label) const {
  // A destroyed window is not found here even while its object still waits in released_.
  auto found = windows_.find(label);
  return found != windows_.end() ? found->second.get() : nullptr;
}

Window* GtkShell::window(const std::string& label) {
  return host(label);
}

std::vector<std::string> GtkShell::window_labels() const {
  std::vector<std::string> labels;
  // Closing a window leaves its label in creation_order_, so labels without a live window are
  // skipped.
  for (const std::string& label : creation_order_) {
    if (windows_.count(label) != 0) labels.push_back(label);
  }
  return labels;
}

Result<Window*> GtkShell::create_window(const WindowDescription& description) {
  if (description.label.empty()) return Error{"a window needs a label"};
  if (windows_.count(description.label) != 0)
    return Error{"a window labelled " + description.label + " exists"};
  GtkWindow* owner = nullptr;
  if (description.owner_label) {
    HostWindow* owner_window = host(*description.owner_label);
    if (owner_window == nullptr) return Error{"owner window " + *description.owner_label + " does not exist"};
    owner = owner_window->gtk_window();
  }
  WebViewSetup web;
  web.context = context_.get();
  web.page_url = page_url(description.page);
  if (hooks_.page_bootstrap_script) web.bootstrap_script = hooks_.page_bootstrap_script(description.label);
#ifdef QUORVEL_AUTOMATION
  web.controlled_by_automation = true;
#endif
  auto created = std::make_unique<HostWindow>(static_cast<WindowSite&>(*this), description, web, owner);
  HostWindow* window = created.get();
  // Registered before the menu is installed and the handlers run, so a created handler already
  // finds the window by its label.
  windows_.emplace(description.label, std::move(created));
  // The label may remain from an earlier window. With a and b created and a closed, a new a turns
  // the order from a, b into b, a instead of listing a twice.
  creation_order_.erase(std::remove(creation_order_.begin(), creation_order_.end(), description.label),
                        creation_order_.end());
  creation_order_.push_back(description.label);
  if (!description.own_menu && application_menu_) {
    window->install_menu_bar(
        build_menu_bar(*application_menu_, [this](const std::string& id) { menu_chosen(id); }));
  }
  notify_all(created_handlers_, static_cast<Window&>(*window));
  // A created handler may have closed this window, or put another under the same label; comparing
  // pointers makes sure only the window made here is shown.
  if (description.visible && host(description.label) == window) (void)window->show();
  return static_cast<Window*>(window);
}

void GtkShell::window_event(const WindowEvent& event) {
  notify_all(event_handlers_, event);
}

void GtkShell::close_requested(HostWindow& window) {
  // The label is copied because handlers may destroy the window; after they run, `window` is not
  // used again and the label is looked up afresh. For a main window owning a settings window, the
  // events go to main and then settings, but settings is destroyed first. window_labels() returns
  // a snapshot, so the nested calls may change windows_ during the loop.
  const std::string label = window.label();
  window_event(WindowEvent{WindowEvent::Kind::CloseRequested, label, {}, {}});
  // Owned windows close with their owner, each through its own close request.
  for (const std::string& other : window_labels()) {
    HostWindow* owned = host(other);
    if (owned != nullptr && owned->owner_label() == label) close_requested(*owned);
  }
  if (HostWindow* still_there = host(label)) still_there->destroy();
}

void GtkShell::page_close_requested(HostWindow& window) {
  // Document id 0 counts as no document, so there is no page to name as the origin. The request is
  // only passed to the hook; nothing is closed here.
  if (!hooks_.page_close_request || window.document_id() == 0) return;
  const std::string uri = to_string(webkit_web_view_get_uri(window.web_view()));
  try {
    hooks_.page_close_request(
        CallOrigin{PageRef{window.label(), window.document_id()}, is_page_origin_uri(uri)});
  } catch (...) {
  }
}

void GtkShell::window_destroyed(const std::string& label) {
  auto found = windows_.find(label);
  if (found == windows_.end()) return;
  // The object is parked instead of deleted, since this may be called from inside one of its own
  // methods. The queued clear deletes it once that call has returned to the loop.
  released_.push_back(std::move(found->second));
  windows_.erase(found);
  queue_on_main([this] { released_.clear(); });
  // Losing the last window ends the program with 0, unless an exit code has been chosen already.
  if (windows_.empty() && running_ && !exit_code_) end_loop(0);
}

void GtkShell::menu_chosen(const std::string& item_id) {
  notify_all(menu_handlers_, item_id);
}

std::uint64_t GtkShell::next_document_id() {
  // One counter serves all windows, so a new document, or a new window under an old label, gets a
  // different id. evaluate_in_page() relies on this to drop scripts meant for an earlier page.
  return ++last_document_id_;
}

void GtkShell::document_ended(const PageRef& page) {
  if (!hooks_.page_gone) return;
  try {
    hooks_.page_gone(page);
  } catch (...) {
  }
}

std::optional<PageRef> GtkShell::caller_of(WebKitWebView* view) const {
  // The caller is identified by its view pointer against the shell's own records, so label and id
  // do not depend on anything the page says about itself.
  for (const auto& [label, window] : windows_) {
    if (window->web_view() == view && window->document_id() != 0)
      return PageRef{label, window->document_id()};
  }
  return std::nullopt;
}

// ---- menus ---------------------------------------------------------------------------------------

Status GtkShell::set_application_menu(const Menu& menu) {
  // Kept for windows created later; the loop below updates the existing ones, except those that
  // have their own menu.
  application_menu_ = menu;
  for (const auto& [label, window] : windows_) {
    if (!window->has_own_menu()) {
      window->install_menu_bar(build_menu_bar(menu, [this](const std::string& id) { menu_chosen(id); }));
    }
  }
  return ok_status();
}

void GtkShell::on_menu_event(std::function<void(const std::string&)> handler) {
  // These handler lists have no lock, unlike sink_, so handlers must be registered on the main
  // thread. Nothing takes a handler out again: what it captures must stay valid as long as the
  // shell can notify.
  menu_handlers_.push_back(std::move(handler));
}
void GtkShell::on_window_created(std::function<void(Window&)> handler) {
  created_handlers_.push_back(std::move(handler));
}
void GtkShell::on_window_event(std::function<void(const WindowEvent&)> handler) {
  event_handlers_.push_back(std::move(handler));
}
void GtkShell::on_exit(std::function<void()> handler) {
  exit_handlers_.push_back(std::move(handler));
}

// ---- pages and events --------------------------------------------------------------------------

void GtkShell::evaluate_in_page(const PageRef& page, std::string script) {
  // Page and script are captured by value because the work may run after this call returns. The
  // document id is checked at that later moment, as the window may have loaded another page
  // meanwhile. No callback is given, so script errors are not reported.
  invoke_on_main([this, page, script = std::move(script)] {
    HostWindow* window = host(page.label);
    if (window == nullptr || window->document_id() != page.document_id) return;  // that page is gone
    webkit_web_view_evaluate_javascript(window->web_view(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

bool GtkShell::emit(const std::string& event, const std::string& payload_json) {
  std::function<bool(const std::string&, const std::string&)> sink;
  {
    // The sink is copied under the lock and called outside it, so it may itself call emit() or
    // set_event_sink() without deadlock. A sink replaced at that moment can still receive this
    // event.
    std::lock_guard lock(sink_mutex_);
    sink = sink_;
  }
  return sink ? sink(event, payload_json) : false;
}

void GtkShell::set_event_sink(std::function<bool(const std::string&, const std::string&)> sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = std::move(sink);
}

void GtkShell::post_to_main(std::function<void()> work) {
  queue_on_main(std::move(work));
}

// ---- paths -------------------------------------------------------------------------------------

Result<std::filesystem::path> GtkShell::app_data_dir() const {
  return app_data_dir_of(kAppIdentifier);
}

Result<std::filesystem::path> GtkShell::temp_dir() const {
  const gchar* dir = g_get_tmp_dir();
  if (dir == nullptr || *dir == '\0') return Error{"no temporary directory"};
  return std::filesystem::path(dir);
}

Result<std::filesystem::path> GtkShell::current_exe() const {
  if (!exe_) return Error{"cannot read /proc/self/exe"};
  return *exe_;
}

std::vector<std::string> GtkShell::arguments() const {
  return arguments_;
}

// ---- ending ------------------------------------------------------------------------------------

void GtkShell::request_exit(int code) {
  // exit_code_ and running_ have no lock, so the request is carried out on the main thread. Once
  // teardown has begun it is ignored.
  if (!on_main_thread()) return queue_on_main([this, code] { request_exit(code); });
  if (finished_) return;
  end_loop(code);
}

void GtkShell::request_restart() {
  // Kept at once, from any thread: the loop may end before the queued request is carried out.
  restart_requested_.store(true);
  // The queued call stores the flag a second time, which changes nothing. If it arrives during
  // teardown it stops at finished_, yet run() still reads the flag afterwards and returns
  // kRestartExitCode.
  if (!on_main_thread()) return queue_on_main([this] { request_restart(); });
  if (finished_) return;
  end_loop(kRestartExitCode);
}

}  // namespace quorvel::platform::gtk

namespace quorvel::platform {

// The shell keeps argv as a pointer and hands it to GTK in run(), so the array must stay valid
// until then.
std::unique_ptr<DesktopShell> make_desktop_shell(int argc, char** argv) {
  return std::make_unique<gtk::GtkShell>(argc, argv);
}

}  // namespace quorvel::platform
