// Decoding of a command's JSON argument object into typed values, with the rejection texts the
// pages see. Keys not declared by the command are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/desktop.hpp"

namespace quorvel::bridge {

enum class ArgKind {
  Boolean,
  String,
  Unsigned,  // a non-negative whole number that fits in 64 bits
  Json,      // any JSON value
};

struct ArgSpec {
  std::string name;
  ArgKind kind = ArgKind::Json;
  bool required = true;
};

// The declared arguments of one call, each checked against its kind. Reading an argument that
// was not declared, or an optional one that was absent, answers the kind's empty value.
class Arguments {
 public:
  Arguments() = default;
  explicit Arguments(nlohmann::json values) : values_(std::move(values)) {}

  [[nodiscard]] bool has(std::string_view name) const;
  [[nodiscard]] bool boolean(std::string_view name) const;
  [[nodiscard]] std::string string(std::string_view name) const;
  [[nodiscard]] std::uint64_t number(std::string_view name) const;
  // Compact JSON text of the argument ("null" when absent).
  [[nodiscard]] std::string json_text(std::string_view name) const;

 private:
  nlohmann::json values_ = nlohmann::json::object();
};

// `args_json` is the body the page sent; an empty body counts as an empty object.
[[nodiscard]] platform::Result<Arguments> decode_arguments(std::string_view command,
                                                           std::string_view args_json,
                                                           const std::vector<ArgSpec>& specs);

}  // namespace quorvel::bridge
