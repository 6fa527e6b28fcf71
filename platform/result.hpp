// The one result type: a value, or an error that says why. Every layer answers with it: the
// platform's requests and queries, the update flow's steps (with their own error type, which
// carries the class a failure is reported under) and the page calls.
//
// A result must be looked at ([[nodiscard]]). It tests true when it holds a value, except a
// Result<bool>: there "the query failed" and "the answer is no" would read alike, so it has no
// conversion to bool and is read with ok() and value().
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorvel::platform {

// What kind of failure an Error is, where a caller acts on it.
enum class ErrorCategory {
  Other,
  // DesktopShell::run: the configured windows could not be created or the setup step failed
  // (as opposed to a failure before the loop ran).
  Setup,
};

struct Error {
  std::string message;
  ErrorCategory category = ErrorCategory::Other;
};

// Builds the error side of a Result whose value and error types are the same (a page call's JSON
// text and its rejection text, say).
template <typename E>
struct Failed {
  E error;
};
template <typename E>
Failed(E) -> Failed<E>;

template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) requires(!std::is_same_v<T, E>) : value_(std::in_place_index<1>, std::move(error)) {}
  Result(Failed<E> failed) : value_(std::in_place_index<1>, std::move(failed.error)) {}

  [[nodiscard]] bool ok() const { return value_.index() == 0; }
  explicit operator bool() const requires(!std::is_same_v<T, bool>) { return ok(); }
  [[nodiscard]] const T& value() const { return std::get<0>(value_); }
  [[nodiscard]] T& value() { return std::get<0>(value_); }
  [[nodiscard]] const E& error() const { return std::get<1>(value_); }
  [[nodiscard]] E& error() { return std::get<1>(value_); }

 private:
  std::variant<T, E> value_;
};

struct Done {};
using Status = Result<Done>;
inline Status ok_status() {
  return Done{};
}

}  // namespace quorvel::platform
