// The compiled-in configuration record: identity, the configured window, the page policy, the
// update settings and the resolved access table. Built once at start-up from constants; nothing
// in it is read from disk or changed while the program runs.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/access_table.hpp"
#include "platform/desktop.hpp"

namespace quorvel::config {

struct Identity {
  std::string product_name;  // also the main window's title
  std::string version;       // semantic version, e.g. "0.2.0"
  std::string identifier;    // name of the application data directory
  std::string package_name;
  std::string company_name;  // the Windows version resource's company
};

// A configured window: what the desktop backend needs to create it, plus the settings the
// product fixes that every configured window has today (all "no" for the main window).
struct WindowSettings {
  platform::WindowDescription description;
  bool focusable = true;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool transparent = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  std::optional<std::string> theme;             // none: follows the system
  std::optional<std::string> background_color;  // none
};

// One content-security-policy directive and its sources, in the order they are written.
struct Directive {
  std::string name;
  std::vector<std::string> sources;
  friend bool operator==(const Directive&, const Directive&) = default;
};
using Policy = std::vector<Directive>;

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // https URLs of the release manifest
  // The minisign public keys, comma-separated, each the padded Base64 of its key file (the
  // canonical form of formats::read_public_key_list, whatever padding the build setting used).
  std::string pubkey;
  std::string windows_install_mode;  // "passive"
};

// A permission the program declares for one of its own commands.
struct Permission {
  std::string name;     // "allow-check-for-update"
  std::string command;  // "check_for_update"
};

struct Record {
  Identity identity;
  std::vector<WindowSettings> windows;  // exactly the main window
  Policy policy;
  UpdaterSettings updater;
  AccessTable access;
  std::vector<Permission> permissions;

  // The configured windows as the desktop backend creates them.
  [[nodiscard]] std::vector<platform::WindowDescription> window_descriptions() const;
};

// The build-time constants the record is made from; the defaults come from the build settings.
struct Constants {
  std::string version;
  std::string updater_endpoint;
  std::string updater_pubkey;
  static Constants compiled_in();
};

// Builds the record from the compiled-in constants. Fails only on a malformed constant, which
// ends start-up.
[[nodiscard]] platform::Result<Record> build_record();
[[nodiscard]] platform::Result<Record> build_record(const Constants& constants);

}  // namespace quorvel::config
