// Typed reads of JSON values from the geometry file: integers must be written without a fraction
// and fit their field; anything else is no value.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace quorvel::shell {

template <typename Json>
[[nodiscard]] std::optional<std::int32_t> json_int32(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.template get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.template get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(v);
  }
  return std::nullopt;
}

template <typename Json>
[[nodiscard]] std::optional<std::uint32_t> json_uint32(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.template get<std::uint64_t>();
    if (v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  if (value.is_number_integer()) {  // a negative integer, or "-0"
    const auto v = value.template get<std::int64_t>();
    if (v != 0) return std::nullopt;
    return 0u;
  }
  return std::nullopt;
}

template <typename Json>
[[nodiscard]] std::optional<bool> json_bool(const Json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.template get<bool>();
}

}  // namespace quorvel::shell
