/*
 * Tests each char against fixed ASCII ranges, so the result does not depend on the locale and a
 * name with any non-ASCII UTF-8 character is refused.
 */
#include "bridge/event_name.hpp"

namespace quorvel::bridge {

namespace {
bool is_event_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
         c == ':' || c == '_';
}
}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!is_event_name_char(c)) return false;
  }
  return true;
}

}  // namespace quorvel::bridge
