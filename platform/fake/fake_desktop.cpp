/*
 * Simulates a desktop in memory, holding windows, monitors, menus and handlers, and writing one
 * log of what was asked of it. A window request goes through FakeWindow::begin, which logs it and
 * answers failures, before it changes the window's state; queries answer from that state without
 * being logged. User actions change the state directly and then dispatch events to the registered
 * handlers. Emits, scripts, posted work and exit requests share a mutex, which is released before
 * outside callbacks run. FakeDesktopShell::run ties it together: startup sequence, posted work,
 * the scripted user, posted work again, then the exit handlers and the end code.
 */
#include "platform/fake/fake_desktop.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <system_error>

#include "platform/app_identity.hpp"
#include "platform/startup_sequence.hpp"

namespace quorvel::platform {

namespace {

std::string position_text(PhysicalPosition p) {
  return std::to_string(p.x) + "," + std::to_string(p.y);
}
std::string size_text(PhysicalSize s) {
  return std::to_string(s.width) + "x" + std::to_string(s.height);
}

Error injected() {
  return Error{"injected failure"};
}
Error gone() {
  return Error{"window is gone"};
}

// Creating the directory is also the test that the name is free: create_directory answers false
// for one that already exists, and the loop then draws another number. Without a system temporary
// folder the root goes under the current directory.
std::filesystem::path make_fresh_root() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = ".";
  std::random_device device;
  std::mt19937_64 random(device());
  for (;;) {
    auto candidate = base / ("quorvel-fake-" + std::to_string(random() % 1000000000000ULL));
    if (std::filesystem::create_directory(candidate, ec)) return candidate;
  }
}

// Turns a logical length into whole physical pixels, rounding to nearest: 801 at scale 1.25 is
// 1001.25 and gives 1001. Zero and negative results become 0, because casting a negative double to
// an unsigned type is undefined.
std::uint32_t scaled(double logical, double scale) {
  const double value = std::round(logical * scale);
  return value <= 0 ? 0 : static_cast<std::uint32_t>(value);
}

}  // namespace

const char* fake_op_name(FakeOp op) {
  switch (op) {
    case FakeOp::SetOuterPosition:
      return "set_outer_position";
    case FakeOp::SetInnerSize:
      return "set_inner_size";
    case FakeOp::Maximize:
      return "maximize";
    case FakeOp::Unminimize:
      return "unminimize";
    case FakeOp::Show:
      return "show";
    case FakeOp::SetFocus:
      return "set_focus";
    case FakeOp::Center:
      return "center";
    case FakeOp::RemoveMenu:
      return "remove_menu";
    case FakeOp::Close:
      return "close";
    case FakeOp::InnerSize:
      return "inner_size";
    case FakeOp::OuterPosition:
      return "outer_position";
    case FakeOp::IsMaximized:
      return "is_maximized";
    case FakeOp::IsMinimized:
      return "is_minimized";
    case FakeOp::ScaleFactor:
      return "scale_factor";
    case FakeOp::CreateWindow:
      return "create_window";
    case FakeOp::Monitors:
      return "monitors";
    case FakeOp::PrimaryMonitor:
      return "primary_monitor";
    case FakeOp::SetApplicationMenu:
      return "set_application_menu";
    case FakeOp::Emit:
      return "emit";
    case FakeOp::AppDataDir:
      return "app_data_dir";
    case FakeOp::TempDir:
      return "temp_dir";
    case FakeOp::CurrentExe:
      return "current_exe";
  }
  // There is no default case, so a compiler can warn when a new FakeOp lacks a name; this line
  // answers for values outside the enum.
  return "?";
}

std::string FakeRequest::text() const {
  // Empty parts are left out together with their space, so an application request starts with its
  // name.
  std::string out = label.empty() ? name : label + " " + name;
  if (!detail.empty()) out += " " + detail;
  if (failed) out += " failed";
  return out;
}

// ---- FakeWindow ------------------------------------------------------------------------------

Status FakeWindow::begin(FakeOp op, std::string detail) {
  // A destroyed window counts as failing, so a request through a stale pointer is still logged,
  // marked failed. Being gone takes precedence over an injected failure in the error that is
  // answered.
  const bool failing = destroyed_ || app_.fails(op, label());
  app_.record({label(), fake_op_name(op), std::move(detail), failing});
  if (destroyed_) return gone();
  if (failing) return injected();
  return ok_status();
}

// Unlike begin, this records nothing, so reading a window's state leaves the request log
// unchanged.
Status FakeWindow::query(FakeOp op) const {
  if (destroyed_) return gone();
  if (app_.fails(op, label())) return injected();
  return ok_status();
}

Status FakeWindow::set_outer_position(PhysicalPosition position) {
  if (auto s = begin(FakeOp::SetOuterPosition, position_text(position)); !s) return s;
  // The state changes before the echo event, so a handler that asks for the position already gets
  // the new one.
  state_.position = position;
  if (app_.echo_events_) app_.dispatch({WindowEvent::Kind::Moved, label(), {}, position});
  return ok_status();
}

Status FakeWindow::set_inner_size(PhysicalSize size) {
  if (auto s = begin(FakeOp::SetInnerSize, size_text(size)); !s) return s;
  state_.inner_size = size;
  if (app_.echo_events_) app_.dispatch({WindowEvent::Kind::Resized, label(), size, {}});
  return ok_status();
}

Status FakeWindow::maximize() {
  if (auto s = begin(FakeOp::Maximize); !s) return s;
  state_.maximized = true;
  return ok_status();
}

Status FakeWindow::unminimize() {
  if (auto s = begin(FakeOp::Unminimize); !s) return s;
  state_.minimized = false;
  return ok_status();
}

Status FakeWindow::show() {
  if (auto s = begin(FakeOp::Show); !s) return s;
  state_.visible = true;
  return ok_status();
}

Status FakeWindow::set_focus() {
  if (auto s = begin(FakeOp::SetFocus); !s) return s;
  // This window is in windows_ as well, so the loop clears its flag too; its own flag has to be
  // set afterwards.
  for (auto& other : app_.windows_) other->state_.focused = false;
  state_.focused = true;
  return ok_status();
}

Status FakeWindow::center() {
  if (auto s = begin(FakeOp::Center); !s) return s;
  state_.position = app_.centred_position(state_.inner_size);
  return ok_status();
}

Status FakeWindow::remove_menu() {
  if (auto s = begin(FakeOp::RemoveMenu); !s) return s;
  state_.menu_removed = true;
  return ok_status();
}

Status FakeWindow::close() {
  if (auto s = begin(FakeOp::Close); !s) return s;
  // The request is logged first and then takes the same path as the title-bar button, so the log
  // shows "main close" here but nothing for a direct user_close. On return this window is
  // destroyed, yet the object still exists in graveyard_, which also keeps the label reference
  // passed here valid.
  app_.user_close(label());
  return ok_status();
}

Result<PhysicalSize> FakeWindow::inner_size() const {
  if (auto s = query(FakeOp::InnerSize); !s) return s.error();
  return state_.inner_size;
}

Result<PhysicalPosition> FakeWindow::outer_position() const {
  if (auto s = query(FakeOp::OuterPosition); !s) return s.error();
  return state_.position;
}

Result<bool> FakeWindow::is_maximized() const {
  if (auto s = query(FakeOp::IsMaximized); !s) return s.error();
  return state_.maximized;
}

Result<bool> FakeWindow::is_minimized() const {
  if (auto s = query(FakeOp::IsMinimized); !s) return s.error();
  return state_.minimized;
}

Result<double> FakeWindow::scale_factor() const {
  if (auto s = query(FakeOp::ScaleFactor); !s) return s.error();
  return state_.scale_factor;
}

// ---- FakeApplication -------------------------------------------------------------------------

FakeApplication::FakeApplication() : root_(make_fresh_root()) {
  set_screen({Monitor{"fake-0", {0, 0}, {1920, 1080}, 1.0}});
  std::error_code ec;
  // temp_dir answers this folder, so it must exist beforehand. The data folder is not created
  // here; app_data_dir merely names it.
  std::filesystem::create_directories(root_ / "tmp", ec);
  // The program's own file, as a running program always has one (an update must be able to
  // replace it).
  std::filesystem::create_directories(root_ / "bin", ec);
  std::ofstream(root_ / "bin" / "quorvel") << "fake program";
}

FakeApplication::~FakeApplication() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ec);
}

void FakeApplication::set_screen(std::vector<Monitor> monitors) {
  // The primary is copied before the list is moved from, and front() is not called on an empty
  // list, where it would be undefined.
  primary_ = monitors.empty() ? std::nullopt : std::optional<Monitor>(monitors.front());
  monitors_ = std::move(monitors);
}

void FakeApplication::fail(FakeOp op, const std::string& label) {
  // The failure stays in force until stop_failing is called with the same pair. Repeated calls
  // store one entry, so a single stop_failing undoes them all.
  failures_.insert({op, label});
}
void FakeApplication::stop_failing(FakeOp op, const std::string& label) {
  // Removes the exact pair: naming one window does not lift a failure set for every window with an
  // empty label.
  failures_.erase({op, label});
}
bool FakeApplication::fails(FakeOp op, const std::string& label) const {
  // The entry with the empty label matches any caller; a labelled entry matches that window alone.
  // Application operations pass an empty label, so an entry made with a label does not affect
  // them.
  return failures_.count({op, std::string{}}) > 0 || (!label.empty() && failures_.count({op, label}) > 0);
}

void FakeApplication::record(FakeRequest request) {
  // The mutex is not recursive, so this must not be called while it is held. Methods that already
  // hold it push to requests_ themselves.
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

Window* FakeApplication::window(const std::string& label) {
  return fake_window(label);
}

FakeWindow* FakeApplication::fake_window(const std::string& label) {
  // Searches live windows alone, so a destroyed window is not found and its label can be used
  // again.
  for (auto& w : windows_) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

std::vector<std::string> FakeApplication::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& w : windows_) labels.push_back(w->label());
  return labels;
}

Monitor FakeApplication::centring_monitor() const {
  // Reads the fields rather than calling primary_monitor(), so an injected PrimaryMonitor or
  // Monitors failure does not disturb centring. The fixed monitor at the end keeps sizes and scale
  // defined when the screen list is empty.
  if (primary_) return *primary_;
  if (!monitors_.empty()) return monitors_.front();
  return Monitor{"none", {0, 0}, {1920, 1080}, 1.0};
}

PhysicalPosition FakeApplication::centred_position(PhysicalSize size) const {
  const Monitor m = centring_monitor();
  // Signed 64-bit arithmetic lets a window larger than the monitor get a negative offset instead
  // of wrapping around. On a 1920x1080 monitor at 0,0 a window of 800x600 lands at 560,240, and
  // one 2000 wide gets left = -40.
  const auto left = static_cast<std::int64_t>(m.position.x) +
                    (static_cast<std::int64_t>(m.size.width) - static_cast<std::int64_t>(size.width)) / 2;
  const auto top = static_cast<std::int64_t>(m.position.y) +
                   (static_cast<std::int64_t>(m.size.height) - static_cast<std::int64_t>(size.height)) / 2;
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)};
}

Result<Window*> FakeApplication::create_window(const WindowDescription& description) {
  const bool failing = fails(FakeOp::CreateWindow, description.label);
  // The new label is logged as the detail, with the request's own label empty, so
  // request_log(label) does not list a window's creation. The failed mark covers injected
  // failures; the refusals below are answered as errors but logged without it.
  record({{}, "create_window", description.label, failing});
  if (failing) return injected();
  if (description.label.empty()) return Error{"a window needs a label"};
  if (fake_window(description.label) != nullptr)
    return Error{"a window labelled " + description.label + " exists"};
  if (description.owner_label && fake_window(*description.owner_label) == nullptr) {
    return Error{"the owner window " + *description.owner_label + " does not exist"};
  }
  FakeWindowState state;
  state.description = description;
  // The scale comes from the monitor used for centring, whether or not the window is centred. It
  // must be set before the size, and the size before the position: 800x600 logical at scale 1.5
  // becomes 1200x900, and that is what gets centred.
  state.scale_factor = centring_monitor().scale_factor;
  state.inner_size = {scaled(description.inner_size.width, state.scale_factor),
                      scaled(description.inner_size.height, state.scale_factor)};
  if (description.centered) state.position = centred_position(state.inner_size);
  state.visible = description.visible;
  // A window created hidden does not start focused, even if its description asks for it.
  state.focused = description.focused && description.visible;
  // One counter serves all windows and reloads, so an id is not reused: two windows get 1 and 2,
  // and reloading the first gives it 3. A PageRef to the earlier document therefore stays
  // distinguishable.
  state.document_id = next_document_id_++;
  windows_.push_back(std::make_unique<FakeWindow>(*this, std::move(state)));
  ++created_counts_[description.label];
  // The reference is to the heap object, not the vector slot, so it survives a handler that
  // creates further windows and makes windows_ grow. The window is already findable by label when
  // the handlers run.
  FakeWindow& created = *windows_.back();
  for (auto& handler : std::vector(created_handlers_)) handler(created);
  return static_cast<Window*>(&created);
}

int FakeApplication::created_count(const std::string& label) const {
  auto it = created_counts_.find(label);
  return it == created_counts_.end() ? 0 : it->second;
}

Result<std::vector<Monitor>> FakeApplication::monitors() const {
  if (fails(FakeOp::Monitors, {})) return injected();
  return monitors_;
}

Result<std::optional<Monitor>> FakeApplication::primary_monitor() const {
  if (fails(FakeOp::PrimaryMonitor, {})) return injected();
  return primary_;
}

Status FakeApplication::set_application_menu(const Menu& menu) {
  const bool failing = fails(FakeOp::SetApplicationMenu, {});
  record({{}, "set_application_menu", {}, failing});
  // An injected failure leaves the previous menu in place.
  if (failing) return injected();
  application_menu_ = menu;
  return ok_status();
}

std::optional<Menu> FakeApplication::shown_menu(const std::string& label) const {
  for (const auto& w : windows_) {
    if (w->label() != label) continue;
    // Removal is checked first, so it hides the window's own menu as well as the application's.
    // The application menu is looked up at call time, so replacing it also changes windows created
    // earlier.
    if (w->state_.menu_removed) return std::nullopt;
    if (w->state_.description.own_menu) return w->state_.description.own_menu;
    return application_menu_;
  }
  return std::nullopt;
}

void FakeApplication::on_menu_event(std::function<void(const std::string&)> handler) {
  menu_handlers_.push_back(std::move(handler));
}
void FakeApplication::on_window_created(std::function<void(Window&)> handler) {
  created_handlers_.push_back(std::move(handler));
}
void FakeApplication::on_window_event(std::function<void(const WindowEvent&)> handler) {
  event_handlers_.push_back(std::move(handler));
}
void FakeApplication::on_exit(std::function<void()> handler) {
  exit_handlers_.push_back(std::move(handler));
}

void FakeApplication::evaluate_in_page(const PageRef& page, std::string script) {
  // The log entry and the script are added under one lock, so both lists keep the same order when
  // several threads call this.
  std::lock_guard lock(mutex_);
  requests_.push_back({page.label, "evaluate_in_page", std::to_string(page.document_id), false});
  scripts_.push_back({page, std::move(script)});
}

bool FakeApplication::emit(const std::string& event, const std::string& payload_json) {
  const bool failing = fails(FakeOp::Emit, {});
  std::function<bool(const std::string&, const std::string&)> sink;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back({{}, "emit", event, failing});
    // The event is kept even when the emit is made to fail, so emitted() lists attempts, not
    // deliveries. A failing emit does not reach the sink, and with no sink set a normal one
    // answers true.
    emitted_.push_back({event, payload_json});
    sink = sink_;
  }
  if (failing) return false;
  // Outside the lock: the sink (the bridge) calls back into evaluate_in_page.
  return sink ? sink(event, payload_json) : true;
}

void FakeApplication::set_event_sink(std::function<bool(const std::string&, const std::string&)> sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void FakeApplication::post_to_main(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(work));
}

std::size_t FakeApplication::run_posted() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return ran;
      // One item is taken at a time and run after the lock is released, because the work may
      // itself post, emit or request an exit, all of which lock the mutex. Work posted meanwhile
      // runs in the same call: if A posts B, the answer is 2. Work that keeps reposting itself
      // would keep this from returning.
      work = std::move(posted_.front());
      posted_.pop_front();
    }
    work();
    ++ran;
  }
}

Result<std::filesystem::path> FakeApplication::app_data_dir() const {
  if (fails(FakeOp::AppDataDir, {})) return injected();
  return root_ / "data" / kAppIdentifier;
}

Result<std::filesystem::path> FakeApplication::temp_dir() const {
  if (fails(FakeOp::TempDir, {})) return injected();
  return root_ / "tmp";
}

Result<std::filesystem::path> FakeApplication::current_exe() const {
  if (fails(FakeOp::CurrentExe, {})) return injected();
  return root_ / "bin" / "quorvel";
}

void FakeApplication::request_exit(int code) {
  std::lock_guard lock(mutex_);
  requests_.push_back({{}, "request_exit", std::to_string(code), false});
  exit_codes_.push_back(code);
  // The first request decides the end code, while each one is still counted: request_exit(3)
  // followed by request_restart() ends with 3. Nothing stops here; the shell reads the code later.
  if (!end_code_) end_code_ = code;
}

void FakeApplication::request_restart() {
  std::lock_guard lock(mutex_);
  requests_.push_back({{}, "request_restart", {}, false});
  ++restarts_;
  if (!end_code_) end_code_ = kRestartCode;
}

std::vector<int> FakeApplication::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exit_codes_;
}

int FakeApplication::restart_requests() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

std::optional<int> FakeApplication::loop_end_code() const {
  std::lock_guard lock(mutex_);
  return end_code_;
}

// ---- The user's actions ----------------------------------------------------------------------

void FakeApplication::dispatch(const WindowEvent& event) {
  // Iterates over a copy, because a handler may register another one and make the original vector
  // reallocate. A handler added this way starts with the next event.
  for (auto& handler : std::vector(event_handlers_)) handler(event);
}

void FakeApplication::fire(const WindowEvent& event) {
  dispatch(event);
}

void FakeApplication::user_move(const std::string& label, PhysicalPosition position) {
  if (auto* w = fake_window(label)) {
    w->state_.position = position;
    dispatch({WindowEvent::Kind::Moved, label, {}, position});
  }
}

void FakeApplication::user_resize(const std::string& label, PhysicalSize size) {
  if (auto* w = fake_window(label)) {
    w->state_.inner_size = size;
    dispatch({WindowEvent::Kind::Resized, label, size, {}});
  }
}

void FakeApplication::user_maximize(const std::string& label, PhysicalPosition position, PhysicalSize size) {
  if (auto* w = fake_window(label)) {
    // All three fields are set before the first event, so a handler of Moved already sees the
    // window maximised at its final size. A handler that wants to skip saving maximised bounds
    // depends on that.
    w->state_.maximized = true;
    w->state_.position = position;
    w->state_.inner_size = size;
    dispatch({WindowEvent::Kind::Moved, label, {}, position});
    dispatch({WindowEvent::Kind::Resized, label, size, {}});
  }
}

void FakeApplication::user_minimize(const std::string& label) {
  auto* w = fake_window(label);
  if (w == nullptr) return;
  w->state_.minimized = true;
  // Owned windows hide while their owner is minimised.
  for (auto& other : windows_) {
    // An absent owner compares unequal to any string, so windows without an owner are left alone.
    // No event is fired for minimising or hiding.
    if (other->state_.description.owner_label == label) other->state_.visible = false;
  }
}

void FakeApplication::user_restore(const std::string& label) {
  auto* w = fake_window(label);
  if (w == nullptr) return;
  w->state_.minimized = false;
  for (auto& other : windows_) {
    if (other->state_.description.owner_label == label) other->state_.visible = true;
  }
}

void FakeApplication::user_close(const std::string& label) {
  if (fake_window(label) == nullptr) return;
  // Handlers hear of the close while the window is still alive and can be queried. They cannot
  // prevent it, since destroy follows regardless.
  dispatch({WindowEvent::Kind::CloseRequested, label, {}, {}});
  destroy(label);
}

void FakeApplication::destroy(const std::string& label) {
  // Owned windows go first, with their owner.
  std::vector<std::string> owned;
  // Labels are gathered before anything is destroyed, because the recursive calls erase from
  // windows_ and would invalidate this iteration. The recursion covers chains: if main owns a and
  // a owns b, the order is b, a, main.
  for (auto& other : windows_) {
    if (other->state_.description.owner_label == label) owned.push_back(other->label());
  }
  for (const auto& child : owned) destroy(child);
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](auto& w) { return w->label() == label; });
  // The search comes after the children are gone, since their removal shifts the vector. A handler
  // may also have closed this window already, in which case no second Destroyed event is fired.
  if (it == windows_.end()) return;
  (*it)->destroyed_ = true;
  // Only the owning pointer moves; the object keeps its address, so held pointers and a label
  // reference taken from the window itself stay usable for the event below. Erasing before that
  // event means handlers no longer find the window.
  graveyard_.push_back(std::move(*it));
  windows_.erase(it);
  dispatch({WindowEvent::Kind::Destroyed, label, {}, {}});
  // Checked after the event, so a handler that opens a new window in response to Destroyed keeps
  // the loop going. An exit or restart code requested earlier is not overwritten by 0.
  if (windows_.empty()) {
    all_windows_gone_ = true;
    std::lock_guard lock(mutex_);
    if (!end_code_) end_code_ = 0;
  }
}

void FakeApplication::choose_menu_item(const std::string& item_id) {
  // The id is passed on as given, without looking for it in a shown menu.
  for (auto& handler : std::vector(menu_handlers_)) handler(item_id);
}

void FakeApplication::run_exit_handlers() {
  if (exit_handlers_ran_) return;
  // Set before the handlers run, so a handler that calls back into this method does not start them
  // again.
  exit_handlers_ran_ = true;
  for (auto& handler : std::vector(exit_handlers_)) handler();
}

void FakeApplication::reload_page(const std::string& label) {
  if (auto* w = fake_window(label)) w->state_.document_id = next_document_id_++;
}

std::vector<FakeRequest> FakeApplication::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> FakeApplication::request_log() const {
  std::vector<std::string> out;
  for (const auto& r : requests()) out.push_back(r.text());
  return out;
}

std::vector<std::string> FakeApplication::request_log(const std::string& label) const {
  std::vector<std::string> out;
  // requests() answers a copy made under the lock, so the text is built without holding it. An
  // empty label selects the application's requests, such as emit and create_window.
  for (const auto& r : requests()) {
    if (r.label == label) out.push_back(r.text());
  }
  return out;
}

void FakeApplication::clear_requests() {
  std::lock_guard lock(mutex_);
  // Clears the recordings but keeps exit codes, the restart count, the end code and posted work,
  // so a cleared log does not revive a loop that has ended.
  requests_.clear();
  emitted_.clear();
  scripts_.clear();
}

std::vector<FakeEmitted> FakeApplication::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::vector<FakeScript> FakeApplication::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

// ---- FakeDesktopShell ------------------------------------------------------------------------

Result<int> FakeDesktopShell::run(const std::vector<WindowDescription>& configured_windows,
                                  ShellHooks hooks) {
  hooks_ = std::move(hooks);
  // A failure here returns before any posted work, user action or exit handler has run.
  if (auto failure = run_startup_sequence(app_, configured_windows, hooks_)) {
    return Error{*failure, ErrorCategory::Setup};
  }
  app_.run_posted();
  if (user_) user_(app_);
  // Runs what the user's actions posted before the end code is read, so an exit requested from
  // posted work still counts.
  app_.run_posted();
  const auto code = app_.loop_end_code();
  if (!code) return Error{"the event loop did not end: no exit, restart or last window closed"};
  // The code was read beforehand, so a request made by an exit handler cannot change the answer.
  // When the loop has no end code, the exit handlers do not run.
  app_.run_exit_handlers();
  return *code;
}

}  // namespace quorvel::platform
