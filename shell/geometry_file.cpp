/*
 * Converts between the geometry file's JSON text and window records. Both readers parse the text
 * with read_document and check values through kFields, so they share one set of value rules.
 * parse_window_records turns every entry into a record, while parse_saved_main_geometry looks at
 * the main window's entry and a prefix of the table. Malformed input gives nullopt, not an
 * exception. Writing does not use the table: serialize_window_records spells out the member names
 * itself, so a change to the members has to be made in both places.
 */
#include "shell/geometry_file.hpp"

#include <cstddef>
#include <limits>

#include <nlohmann/json.hpp>

#include "config/names.hpp"

namespace quorvel::shell {
namespace {

using Json = nlohmann::json;

// The parser stores non-negative integers as unsigned and negative ones as signed, hence two
// branches. 2147483647 passes the first and 2147483648 is refused there; -5 takes the second. A
// number with a fraction, such as 5.0, is a float and matches neither.
std::optional<std::int32_t> json_int32(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(v);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> json_uint32(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  if (value.is_number_integer()) {  // a negative integer, or "-0"
    if (value.get<std::int64_t>() != 0) return std::nullopt;
    return 0u;
  }
  return std::nullopt;
}

// Leaves the field untouched when there is no value; the returned bool is what makes the table's
// readers accept or reject an entry.
template <typename T>
bool assign(const std::optional<T>& value, T& field) {
  if (!value) return false;
  field = *value;
  return true;
}

// The record's members in file order, each with the rule for its value.
struct Field {
  const char* name;
  bool (*read)(const Json&, WindowRecord&);
};
// The order carries meaning: an array entry is matched by position, so index 6 must be
// "maximized", and the placement reads the first kPlacementFields rows. Moving a row changes both.
constexpr Field kFields[] = {
    {"width", [](const Json& v, WindowRecord& r) { return assign(json_uint32(v), r.width); }},
    {"height", [](const Json& v, WindowRecord& r) { return assign(json_uint32(v), r.height); }},
    {"x", [](const Json& v, WindowRecord& r) { return assign(json_int32(v), r.x); }},
    {"y", [](const Json& v, WindowRecord& r) { return assign(json_int32(v), r.y); }},
    {"prev_x", [](const Json& v, WindowRecord& r) { return assign(json_int32(v), r.prev_x); }},
    {"prev_y", [](const Json& v, WindowRecord& r) { return assign(json_int32(v), r.prev_y); }},
    {"maximized",
     [](const Json& v, WindowRecord& r) { return v.is_boolean() && ((r.maximized = v.get<bool>()), true); }},
    {"visible",
     [](const Json& v, WindowRecord& r) { return v.is_boolean() && ((r.visible = v.get<bool>()), true); }},
    {"decorated",
     [](const Json& v, WindowRecord& r) { return v.is_boolean() && ((r.decorated = v.get<bool>()), true); }},
    {"fullscreen",
     [](const Json& v, WindowRecord& r) { return v.is_boolean() && ((r.fullscreen = v.get<bool>()), true); }},
};
constexpr std::size_t kRecordFields = std::size(kFields);
// What the placement needs: everything up to and including "maximized".
constexpr std::size_t kPlacementFields = 7;

// Checks the first `count` rows by name. With a count of 7, visible, decorated and fullscreen keep
// their defaults. A missing or ill-typed member drops the whole record, never returning a
// half-filled one.
std::optional<WindowRecord> read_object(const Json& entry, std::size_t count) {
  WindowRecord record;
  for (std::size_t i = 0; i < count; ++i) {
    const auto it = entry.find(kFields[i].name);
    if (it == entry.end() || !kFields[i].read(*it, record)) return std::nullopt;
  }
  return record;
}

std::optional<WindowRecord> read_record(const Json& entry) {
  if (entry.is_object()) return read_object(entry, kRecordFields);
  if (!entry.is_array() || entry.size() != kRecordFields) return std::nullopt;
  WindowRecord record;
  for (std::size_t i = 0; i < kRecordFields; ++i) {
    if (!kFields[i].read(entry[i], record)) return std::nullopt;
  }
  return record;
}

std::optional<Json> read_document(std::string_view text) {
  // With exceptions off, a syntax error yields a discarded value, which is tested next.
  Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  return document;
}

}  // namespace

std::optional<WindowRecords> parse_window_records(std::string_view text) {
  const auto document = read_document(text);
  if (!document) return std::nullopt;
  WindowRecords records;
  // An empty object gives an empty map, which differs from the nullopt of a rejected text.
  for (const auto& [label, value] : document->items()) {
    auto record = read_record(value);
    if (!record) return std::nullopt;
    records[label] = *record;
  }
  return records;
}

std::string serialize_window_records(const WindowRecords& records) {
  // The ordered variant keeps insertion order; plain json would sort the members and put
  // "decorated" first.
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  for (const auto& [label, r] : records) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["width"] = r.width;
    entry["height"] = r.height;
    entry["x"] = r.x;
    entry["y"] = r.y;
    entry["prev_x"] = r.prev_x;
    entry["prev_y"] = r.prev_y;
    entry["maximized"] = r.maximized;
    entry["visible"] = r.visible;
    entry["decorated"] = r.decorated;
    entry["fullscreen"] = r.fullscreen;
    document[label] = std::move(entry);
  }
  return document.dump(2);
}

std::optional<SavedMainGeometry> parse_saved_main_geometry(std::string_view file_text) {
  const auto document = read_document(file_text);
  if (!document) return std::nullopt;
  const auto entry = document->find(config::kMainWindow);
  // Unlike read_record, this view does not accept an entry in array form.
  if (entry == document->end() || !entry->is_object()) return std::nullopt;
  const auto r = read_object(*entry, kPlacementFields);
  if (!r) return std::nullopt;
  return SavedMainGeometry{r->x, r->y, r->prev_x, r->prev_y, r->width, r->height, r->maximized};
}

}  // namespace quorvel::shell
