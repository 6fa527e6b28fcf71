// ".window-state.json", the geometry file: its one reading and its one writing. Two views read it:
// the geometry facility takes every window's record, and the start-up placement takes the entry
// "main" alone. Both go through the same field table and the same value rules (integers written
// without a fraction that fit their field, booleans), so a value one view refuses the other refuses
// as well.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::shell {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

// One window's remembered geometry, in physical pixels. A record equal to the fresh record
// (default-constructed) counts as no saved state.
struct WindowRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;  // x before the last move
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  friend bool operator==(const WindowRecord&, const WindowRecord&) = default;
  [[nodiscard]] bool is_fresh() const { return *this == WindowRecord{}; }
};

using WindowRecords = std::map<std::string, WindowRecord>;

// The facility's view: an object of label -> record, each record an object with all ten members
// of their types (other members ignored) or an array of the ten values in order. Anything else in
// any record rejects the whole text.
[[nodiscard]] std::optional<WindowRecords> parse_window_records(std::string_view text);

// Pretty-printed with a two-space indent, members in record order.
[[nodiscard]] std::string serialize_window_records(const WindowRecords& records);

// The entry "main" as the start-up placement reads it.
struct SavedMainGeometry {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool maximized = false;
  friend bool operator==(const SavedMainGeometry&, const SavedMainGeometry&) = default;
};

// The placement's view: the entry "main" only, present when it is an object whose first seven
// members (sizes, positions, maximised) exist with their types and ranges; other members and the
// other entries are ignored.
[[nodiscard]] std::optional<SavedMainGeometry> parse_saved_main_geometry(std::string_view file_text);

}  // namespace quorvel::shell
