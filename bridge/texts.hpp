// Texts of the bridge that reach pages as rejections. Pages never show them, but tests and the
// update bridge module rely on their exact wording.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::bridge::texts {

inline std::string not_allowed(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

inline std::string missing_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

inline std::string invalid_arg(std::string_view command, std::string_view key, std::string_view message) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(message);
}

// The whole argument text is not a JSON object (there is no key to name).
inline std::string invalid_arguments(std::string_view command, std::string_view message) {
  return "invalid args for command `" + std::string(command) + "`: " + std::string(message);
}

inline std::string bad_event_name(std::string_view name) {
  return "only alphanumeric, '-', '/', ':', '_' permitted for event names: " + std::string(name);
}

// Admitted by the access table but served by nobody (a generic shell operation this program
// does not offer).
inline std::string unknown_command(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

inline std::string close_other_window(std::string_view label) {
  return "a page may close only its own window, not `" + std::string(label) + "`";
}

inline std::string no_window(std::string_view label) {
  return "window not found: " + std::string(label);
}

inline std::string not_running() {
  return "the application is not running";
}

}  // namespace quorvel::bridge::texts
