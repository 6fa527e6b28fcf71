/*
 * Turns a server's Retry-After value into a Unix time to wait until, and stores that time in a
 * small JSON file between runs. The value is first tried as a plain number of seconds and then as
 * an HTTP date, and both are cut off at the same cap relative to `now`. Reading treats every kind
 * of bad record as no pause, while writing reports its failure through the returned status.
 */
#include "update_flow/check/check_pause.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <string>

#include <nlohmann/json.hpp>

#include "formats/bytes.hpp"
#include "formats/civil_date.hpp"
#include "formats/json_read.hpp"
#include "platform/files.hpp"

namespace quorvel::update_flow {
namespace {

constexpr std::uint64_t kMaxPauseFileBytes = 256;
// More digits than this is no delay anyone means; the cap applies anyway.
constexpr std::size_t kMaxDelayDigits = 12;

// Reads exactly `count` digits; a sign, a space or a short text fails. On failure `value` may hold
// a partial number, so callers use it only after true.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::int64_t> parse_http_date(std::string_view s) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": 29 characters, fixed positions.
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The length test comes first, so the fixed positions after it lie inside the text. The weekday
  // name is not compared with the date.
  if (s.size() != 29 || s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s.substr(25) != " GMT") {
    return std::nullopt;
  }
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!digits(s, 5, 2, day) || !digits(s, 12, 4, year) || !digits(s, 17, 2, hour) ||
      !digits(s, 20, 2, minute) || !digits(s, 23, 2, second)) {
    return std::nullopt;
  }
  int month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (s.substr(8, 3) == kMonths[i]) month = static_cast<int>(i) + 1;
  }
  // `month` is still 0 when no name matched; names are matched case-sensitively. Second 60 is let
  // through for leap seconds.
  if (month == 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // For 06 Nov 1994 08:49:37 this is 9075 days * 86400 + 31777 = 784111777.
  return formats::days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<std::int64_t> retry_after_until(std::string_view value, std::int64_t now) {
  value = trimmed(value);
  std::optional<std::int64_t> until;
  // At most twelve digits fit a 64-bit integer, so the from_chars result needs no overflow check.
  // With `now` 1000, "120" gives 1120 and "999999" gives 1000 + 86400 = 87400.
  if (!value.empty() && value.size() <= kMaxDelayDigits &&
      value.find_first_not_of("0123456789") == std::string_view::npos) {
    std::int64_t delay = 0;
    std::from_chars(value.data(), value.data() + value.size(), delay);
    until = now + std::min<std::int64_t>(delay, kMaxCheckPause.count());
  } else if (const auto date = parse_http_date(value)) {
    until = std::min<std::int64_t>(*date, now + kMaxCheckPause.count());
  }
  // A delay of "0" also ends here, since it gives `now` itself.
  if (!until || *until <= now) return std::nullopt;
  return until;
}

std::optional<std::int64_t> read_check_pause(const std::filesystem::path& app_data_dir) {
  const auto text = platform::read_regular_file(app_data_dir / kCheckPauseFile, kMaxPauseFileBytes);
  if (!text) return std::nullopt;
  const auto json = formats::parse_strict_json(text.value());
  if (!json || !json->is_object()) return std::nullopt;
  const auto until = json->find("until");
  if (until == json->end() || !until->is_number_integer()) return std::nullopt;
  // Returned as stored, even when already past; comparing it with the clock is left to the caller.
  return until->get<std::int64_t>();
}

platform::Status write_check_pause(const std::filesystem::path& app_data_dir, std::int64_t until) {
  std::error_code error;
  std::filesystem::create_directories(app_data_dir, error);
  // An existing directory is no error for create_directories, so only a real failure returns here.
  if (error) return platform::Error{"cannot create " + app_data_dir.string() + ": " + error.message()};
  const auto text = "{\"until\":" + std::to_string(until) + "}\n";
  return platform::replace_file(app_data_dir / kCheckPauseFile, formats::bytes_of(text));
}

}  // namespace quorvel::update_flow
