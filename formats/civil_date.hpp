// Calendar arithmetic for the dates the update flow reads (RFC 3339 times in manifests, HTTP dates
// in Retry-After): no time zone database, only the proleptic Gregorian calendar in UTC.
#pragma once

#include <cstdint>

namespace quorvel::formats {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12, day 1-31, not checked).
[[nodiscard]] constexpr std::int64_t days_from_civil(int year, int month, int day) {
  year -= month <= 2;
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int year_of_era = year - era * 400;
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return static_cast<std::int64_t>(era) * 146097 + day_of_era - 719468;
}

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(2000, 3, 1) == 11017);

}  // namespace quorvel::formats
