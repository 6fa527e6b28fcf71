/*
 * Turns the JSON text of a page call into a checked set of arguments, or into one message saying
 * why the call is refused. decode_arguments parses the text, then walks the command's declared
 * arguments in order and tests each with check_kind, stopping at the first that is missing or of
 * the wrong kind. What passes is moved into an Arguments object, whose typed getters test the
 * stored kind again and fall back to an empty value.
 */
#include "bridge/arguments.hpp"

#include "bridge/texts.hpp"

namespace quorvel::bridge {

namespace {

using nlohmann::json;

// How a JSON value is named in a decoder message: kind, and the value itself for scalars.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + value.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string expected(ArgKind kind) {
  switch (kind) {
    case ArgKind::Boolean:
      return "a boolean";
    case ArgKind::String:
      return "a string";
    case ArgKind::Unsigned:
      return "u64";
    case ArgKind::Json:
      return "any value";
  }
  return "a value";
}

// Empty when the value has the kind, else the decoder's message.
std::string check_kind(const json& value, ArgKind kind) {
  bool fits = false;
  switch (kind) {
    case ArgKind::Boolean:
      fits = value.is_boolean();
      break;
    case ArgKind::String:
      fits = value.is_string();
      break;
    case ArgKind::Unsigned:
      // The parser stores a whole number with a minus sign as signed and one without as unsigned,
      // so only signed values need the sign test. -3 gives "invalid value: integer `-3`, expected
      // u64", while 2.5 ends below as "invalid type: floating point `2.5`, expected u64".
      if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0) {
        return "invalid value: " + describe(value) + ", expected " + expected(kind);
      }
      // -0 is stored as signed but is not negative, so it passes here. A whole number too large
      // for 64 bits was parsed as floating point and is refused as a wrong type.
      fits = value.is_number_unsigned() || value.is_number_integer();
      break;
    case ArgKind::Json:
      fits = true;
      break;
  }
  if (fits) return {};
  return "invalid type: " + describe(value) + ", expected " + expected(kind);
}

}  // namespace

// True also for an argument sent as an explicit null, which only the Json kind lets through.
bool Arguments::has(std::string_view name) const {
  return values_.contains(name);
}

bool Arguments::boolean(std::string_view name) const {
  auto it = values_.find(name);
  return it != values_.end() && it->is_boolean() && it->get<bool>();
}

std::string Arguments::string(std::string_view name) const {
  auto it = values_.find(name);
  return it != values_.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::uint64_t Arguments::number(std::string_view name) const {
  auto it = values_.find(name);
  // is_number_integer holds for signed and unsigned storage alike. For an argument declared
  // Unsigned, check_kind has already refused negatives, so the conversion cannot wrap.
  return it != values_.end() && it->is_number_integer() ? it->get<std::uint64_t>() : 0;
}

std::string Arguments::json_text(std::string_view name) const {
  auto it = values_.find(name);
  return it != values_.end() ? it->dump() : std::string("null");
}

platform::Result<Arguments> decode_arguments(std::string_view command, std::string_view args_json,
                                             const std::vector<ArgSpec>& specs) {
  json object = json::object();
  // The parser would reject an empty text, so a body of nothing but JSON whitespace skips it and
  // keeps the empty object. Required arguments are then reported as missing, not as bad JSON.
  if (args_json.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    object = json::parse(args_json, nullptr, /*allow_exceptions=*/false);
    if (object.is_discarded()) {
      return platform::Error{texts::invalid_arguments(command, "the arguments are not valid JSON")};
    }
    // A body of `null` counts as no arguments; other non-objects, such as `[1]`, are refused as
    // "invalid type: sequence, expected a map".
    if (object.is_null()) object = json::object();
    if (!object.is_object()) {
      return platform::Error{
          texts::invalid_arguments(command, "invalid type: " + describe(object) + ", expected a map")};
    }
  }

  json decoded = json::object();
  for (const ArgSpec& spec : specs) {
    auto it = object.find(spec.name);
    if (it == object.end()) {
      if (spec.required) return platform::Error{texts::missing_key(command, spec.name)};
      continue;
    }
    // Optional means the key may be left out, not that it may be null: a null sent for an optional
    // Boolean is still refused.
    if (std::string message = check_kind(*it, spec.kind); !message.empty()) {
      return platform::Error{texts::invalid_arg(command, spec.name, message)};
    }
    // Moving leaves a null behind in the parsed object, so a name must appear only once in a
    // command's specs.
    decoded[spec.name] = std::move(*it);
  }
  return Arguments(std::move(decoded));
}

}  // namespace quorvel::bridge
