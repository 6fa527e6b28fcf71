// The trusted comment of a minisign signature as this system writes and reads it: tab-separated
// "name:value" fields. The release tool signs packages and first-install files with
// "timestamp:<seconds>\tfile:<name>\tversion:<version>" and the release manifest with
// "timestamp:<seconds>\texpires:<seconds>".
//
// Writing puts the fields that are set in the order timestamp, file, version, expires. It refuses
// a text value holding a tab (it would start another field), a line feed or carriage return (the
// comment is one line of the signature file, and minisign drops a carriage return at its end) or
// a NUL (the comment reaches minisign as a command-line argument), and a number outside
// 0..kMaxUnixSeconds, so that whatever it writes reads back as the same value.
//
// Reading takes each field from the first tab-separated field that begins exactly with its name
// ("version:"; nothing before it, same case); later fields of the same name, unknown fields and
// the order do not count. "timestamp:" and "expires:" count only when followed by Unix seconds in
// plain decimal digits (no sign, no white space, at most 18 digits), and read as absent otherwise;
// "file:" and "version:" are the rest of their field exactly, white space kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::formats {

// The largest Unix seconds a trusted comment holds: 18 digits keep every value inside 64 bits.
inline constexpr std::int64_t kMaxUnixSeconds = 999'999'999'999'999'999;

struct TrustedComment {
  std::optional<std::int64_t> timestamp;
  std::optional<std::string> file;
  std::optional<std::string> version;
  std::optional<std::int64_t> expires;

  bool operator==(const TrustedComment&) const = default;
};

// The comment text; none when a value cannot be written so that it reads back unchanged.
[[nodiscard]] std::optional<std::string> format_trusted_comment(const TrustedComment& comment);

[[nodiscard]] TrustedComment parse_trusted_comment(std::string_view text);

// The version a trusted comment names: the rest of its first tab-separated field that begins
// with "version:"; none when no field does.
[[nodiscard]] std::optional<std::string> signed_version(std::string_view trusted_comment);

// Version texts compared as the trusted comment check compares them: white space trimmed at both
// ends and leading "v"s removed.
[[nodiscard]] std::string normalise_signed_version(std::string_view version);

// The validity of a signed release manifest, from its trusted comment: its timestamp and expiry.
// None when either field is missing or not such a number.
struct ManifestValidity {
  std::int64_t timestamp = 0;
  std::int64_t expires = 0;
};
[[nodiscard]] std::optional<ManifestValidity> manifest_validity(std::string_view trusted_comment);

}  // namespace quorvel::formats
