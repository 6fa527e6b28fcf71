// What a page sends through the call channel: the argument body of a command and the names of
// events. Decoding never crashes and answers either typed values that match their declared kinds
// or a rejection text; the event-name rule never lets through a character outside its set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/arguments.hpp"
#include "bridge/event_name.hpp"

namespace br = quorvel::bridge;

namespace {

bool event_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
         c == ':' || c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const bool valid_name = br::is_valid_event_name(input);
  bool expected = !input.empty();
  for (const char c : input) expected = expected && event_char(c);
  if (valid_name != expected) std::abort();

  static const std::vector<br::ArgSpec> specs = {
      {"event", br::ArgKind::String, true},
      {"handler", br::ArgKind::Unsigned, true},
      {"force", br::ArgKind::Boolean, false},
      {"payload", br::ArgKind::Json, false},
  };
  const auto decoded = br::decode_arguments("plugin:event|listen", input, specs);
  if (decoded.ok()) {
    const auto& args = decoded.value();
    if (!args.has("event") || !args.has("handler")) std::abort();
    (void)args.string("event");
    (void)args.number("handler");
    (void)args.boolean("force");
    (void)args.json_text("payload");
    (void)args.json_text("undeclared");
    (void)br::is_valid_event_name(args.string("event"));
  } else if (decoded.error().message.empty()) {
    std::abort();
  }
  static const std::vector<br::ArgSpec> none;
  (void)br::decode_arguments("app:version", input, none);
  return 0;
}
