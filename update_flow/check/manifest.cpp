/*
 * Turns manifest text into a checked ReleaseManifest and picks the download entry for a machine.
 * Parsing notes repeated keys, then read_manifest goes through version, texts, rollout, critical
 * flag and finally the entries, handing nested objects to the read_* helpers. Each helper returns
 * either its value or a ManifestError, and the first error is passed up unchanged and ends the
 * reading, so no partly read manifest gets out. The date functions work in two steps: a strict
 * form check, then a conversion that relies on it.
 */
#include "update_flow/check/manifest.hpp"

#include <cctype>

#include <nlohmann/json.hpp>

#include "formats/civil_date.hpp"
#include "formats/json_read.hpp"
#include "formats/url.hpp"
#include "update_flow/check/settings.hpp"

namespace quorvel::update_flow {
namespace {

using Json = nlohmann::json;

ManifestError error(std::string text) {
  return ManifestError{std::move(text)};
}

// Checks the bounds itself and leaves `value` unchanged on failure, so it may be called at any
// position.
bool two_digits(std::string_view s, std::size_t at, int& value) {
  if (at + 2 > s.size() || !std::isdigit(static_cast<unsigned char>(s[at])) ||
      !std::isdigit(static_cast<unsigned char>(s[at + 1]))) {
    return false;
  }
  value = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

// `month` must already be 1 to 12, because it indexes the table. 2000 and 2024 are leap years,
// 1900 is not.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// An optional text member: absent and null both give std::nullopt; false when of another type.
bool optional_text(const Json& object, const char* key, std::optional<std::string>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Checks only the form, 32 bytes as 64 hex digits in either case; nothing is hashed here.
bool is_blake2b_256_hex(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// `where` names the place in the manifest and starts each message, as in "platform X delta 0:
// ...".
std::variant<DeltaOffer, ManifestError> read_delta(const Json& object, const std::string& where) {
  if (!object.is_object()) return error(where + " is not an object");
  const auto from = object.find("from");
  const auto url = object.find("url");
  const auto size = object.find("size");
  const auto signature = object.find("signature");
  if (from == object.end() || !from->is_string() || !is_blake2b_256_hex(from->get<std::string>()))
    return error(where + ": `from` is not 64 hex digits");
  if (url == object.end() || !url->is_string() || !formats::is_absolute_url(url->get<std::string>()))
    return error(where + ": `url` is not an absolute URL");
  // The JSON parser stores whole numbers without a minus sign as unsigned, so -5, 1.5 and 1.0 are
  // all refused here, and 0 by the last test.
  if (size == object.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0)
    return error(where + ": `size` is not a positive whole number");
  if (signature == object.end() || !signature->is_string())
    return error(where + ": `signature` is not a text");
  DeltaOffer delta{from->get<std::string>(), url->get<std::string>(), size->get<std::uint64_t>(),
                   signature->get<std::string>()};
  // Lower case gives each hash one spelling; the duplicate test in read_deltas compares plain
  // texts and would miss "AB.." against "ab.." without it.
  for (auto& c : delta.from) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return delta;
}

std::variant<std::vector<DeltaOffer>, ManifestError> read_deltas(const Json& list, const std::string& where) {
  if (!list.is_array()) return error(where + ": `deltas` is not a list");
  // Tested before any element is read, which also bounds the pairwise comparison below to 64
  // entries.
  if (list.size() > kMaxDeltasPerEntry)
    return error(where + ": more than " + std::to_string(kMaxDeltasPerEntry) + " deltas");
  std::vector<DeltaOffer> deltas;
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto delta = read_delta(list[i], where + " delta " + std::to_string(i));
    if (auto* failure = std::get_if<ManifestError>(&delta)) return std::move(*failure);
    auto& read = std::get<DeltaOffer>(delta);
    // One base, one frame: a second delta from the same file could only disagree with the first.
    for (const auto& earlier : deltas) {
      if (earlier.from == read.from) return error(where + ": two deltas from " + read.from);
    }
    deltas.push_back(std::move(read));
  }
  return deltas;
}

// Serves both forms: a value under `platforms`, or the top-level manifest object itself, whose
// other members are not looked at here.
std::variant<PlatformEntry, ManifestError> read_entry(const Json& object, const std::string& where) {
  if (!object.is_object()) return error(where + " is not an object");
  const auto url = object.find("url");
  const auto signature = object.find("signature");
  if (url == object.end()) return error(where + ": missing field `url`");
  if (signature == object.end()) return error(where + ": missing field `signature`");
  if (!url->is_string()) return error(where + ": `url` is not a text");
  if (!signature->is_string()) return error(where + ": `signature` is not a text");
  auto url_text = url->get<std::string>();
  if (!formats::is_absolute_url(url_text)) return error(where + ": `url` is not an absolute URL");
  PlatformEntry entry{std::move(url_text), signature->get<std::string>(), {}};
  // Absent and null both leave the list empty; an empty array does the same.
  if (const auto deltas = object.find("deltas"); deltas != object.end() && !deltas->is_null()) {
    auto read = read_deltas(*deltas, where);
    if (auto* failure = std::get_if<ManifestError>(&read)) return std::move(*failure);
    entry.deltas = std::get<std::vector<DeltaOffer>>(std::move(read));
  }
  return entry;
}

// The longest rollout a publisher can mean; beyond it the numbers only risk overflow.
constexpr std::int64_t kMaxRolloutDays = 3660;

std::variant<Rollout, ManifestError> read_rollout(const Json& object) {
  if (!object.is_object()) return error("`rollout` is not an object");
  Rollout rollout;
  if (const auto percent = object.find("percent"); percent != object.end()) {
    if (!percent->is_number()) return error("`rollout.percent` is not a number");
    rollout.percent = percent->get<double>();
    // Written as a negated range so that a NaN, for which every comparison is false, would be
    // refused too.
    if (!(rollout.percent >= 0 && rollout.percent <= 100)) return error("`rollout.percent` is not 0 to 100");
  }
  const auto start = object.find("start");
  const auto days = object.find("days");
  // True when exactly one of the two is present. Presence is what counts, so a null `start` passes
  // here and is refused below as not a text.
  if ((start == object.end()) != (days == object.end()))
    return error("`rollout.start` and `rollout.days` go together");
  // Without a schedule the percent must be given, so an empty `rollout` object is an error rather
  // than a silent default.
  if (start == object.end()) {
    if (object.find("percent") == object.end()) return error("`rollout` gives neither a percent nor days");
    return rollout;
  }
  if (!start->is_string()) return error("`rollout.start` is not a text");
  rollout.start = rfc3339_unix_seconds(start->get<std::string>());
  if (!rollout.start) return error("`rollout.start` is not an RFC 3339 date-time");
  // An unsigned value too large for int64_t turns negative in the conversion and fails the lower
  // bound: 18446744073709551615 reads as -1.
  if (!days->is_number_integer() || days->get<std::int64_t>() < 1 ||
      days->get<std::int64_t>() > kMaxRolloutDays)
    return error("`rollout.days` is not a whole number from 1 to " + std::to_string(kMaxRolloutDays));
  rollout.days = days->get<std::int64_t>();
  return rollout;
}

}  // namespace

std::optional<std::int64_t> rfc3339_unix_seconds(std::string_view s) {
  // Everything below depends on this check: it makes the ignored results of two_digits true and
  // guarantees that an offset is found.
  if (!is_rfc3339_date_time(s)) return std::nullopt;
  int century = 0, year_low = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  two_digits(s, 0, century);
  two_digits(s, 2, year_low);
  two_digits(s, 5, month);
  two_digits(s, 8, day);
  two_digits(s, 11, hour);
  two_digits(s, 14, minute);
  two_digits(s, 17, second);
  std::int64_t seconds = formats::days_from_civil(century * 100 + year_low, month, day) * 86400 +
                         hour * 3600 + minute * 60 + second;
  // The search starts after the seconds, at position 19, so the hyphens of the date are not taken
  // for an offset. A fraction is skipped and dropped, not rounded.
  const auto offset_at = s.find_first_of("+-Zz", 19);
  if (s[offset_at] == '+' || s[offset_at] == '-') {
    int offset_hour = 0, offset_minute = 0;
    two_digits(s, offset_at + 1, offset_hour);
    two_digits(s, offset_at + 4, offset_minute);
    const std::int64_t offset = offset_hour * 3600 + offset_minute * 60;
    // Local time is UTC plus the offset, so a plus sign is subtracted: 2024-01-01T02:00:00+02:00
    // gives 1704074400 - 7200 = 1704067200.
    seconds += s[offset_at] == '+' ? -offset : offset;
  }
  return seconds;
}

std::optional<Version> parse_manifest_version(std::string_view text) {
  // Strips every leading small "v", so "vv1.2.3" reads as 1.2.3; a capital "V" stays and is left
  // to the version parser. An empty text or one of only "v" has no version.
  const auto first = text.find_first_not_of('v');
  if (first == std::string_view::npos) return std::nullopt;
  return formats::parse_version(text.substr(first));
}

bool is_rfc3339_date_time(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  int century = 0, year_low = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Twenty characters are the shortest valid form, 19 up to the seconds plus "Z". Testing the
  // length first keeps the direct indexing inside the text.
  if (s.size() < 20 || !two_digits(s, 0, century) || !two_digits(s, 2, year_low) || s[4] != '-' ||
      !two_digits(s, 5, month) || s[7] != '-' || !two_digits(s, 8, day) || (s[10] != 'T' && s[10] != 't') ||
      !two_digits(s, 11, hour) || s[13] != ':' || !two_digits(s, 14, minute) || s[16] != ':' ||
      !two_digits(s, 17, second)) {
    return false;
  }
  const int year = century * 100 + year_low;
  // The month range must be tested before days_in_month is called, and the short-circuit order
  // ensures that. 30 February fails on the day; second 60 is accepted for leap seconds.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return false;
  }
  std::size_t at = 19;
  if (s[at] == '.') {
    const auto digits_start = ++at;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) ++at;
    // A dot needs at least one digit after it, so "...:05.Z" is refused.
    if (at == digits_start) return false;
  }
  // The fraction may have run to the end of the text, which leaves no offset to read.
  if (at >= s.size()) return false;
  if (s[at] == 'Z' || s[at] == 'z') return at + 1 == s.size();
  if (s[at] != '+' && s[at] != '-') return false;
  int offset_hour = 0, offset_minute = 0;
  // The exact length comes first: it rules out trailing text and makes the index of the colon
  // valid.
  return at + 6 == s.size() && two_digits(s, at + 1, offset_hour) && s[at + 3] == ':' &&
         two_digits(s, at + 4, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

std::variant<ReleaseManifest, ManifestError> read_manifest(const Json& json, bool duplicate_key) {
  // Refused before anything is read, since a repeated key leaves open which of its values was
  // meant.
  if (duplicate_key) return error("a key is given twice");
  if (!json.is_object()) return error("the manifest is not an object");
  ReleaseManifest manifest;

  const auto version = json.find("version");
  const auto name = json.find("name");
  // `name` is accepted in place of `version`. Both together are refused even when they agree, and
  // a null one still counts as given.
  if (version != json.end() && name != json.end()) return error("both `version` and `name` are given");
  const auto version_it = version != json.end() ? version : name;
  if (version_it == json.end()) return error("missing field `version`");
  if (!version_it->is_string()) return error("`version` is not a text");
  const auto parsed = parse_manifest_version(version_it->get<std::string>());
  if (!parsed) return error("`version` is not a semantic version");
  manifest.version = *parsed;

  if (!optional_text(json, "notes", manifest.notes)) return error("`notes` is not a text");
  if (!optional_text(json, "pub_date", manifest.pub_date)) return error("`pub_date` is not a text");
  // The date is only validated; the manifest keeps the text as it was written.
  if (manifest.pub_date && !is_rfc3339_date_time(*manifest.pub_date)) {
    return error("`pub_date` is not an RFC 3339 date-time");
  }

  if (const auto rollout = json.find("rollout"); rollout != json.end() && !rollout->is_null()) {
    auto read = read_rollout(*rollout);
    if (auto* failure = std::get_if<ManifestError>(&read)) return std::move(*failure);
    manifest.rollout = std::get<Rollout>(read);
  }
  if (const auto critical = json.find("critical"); critical != json.end() && !critical->is_null()) {
    if (!critical->is_boolean()) return error("`critical` is not a boolean");
    manifest.critical = critical->get<bool>();
  }

  // A null `platforms` falls through to the single form below.
  if (const auto platforms = json.find("platforms"); platforms != json.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return error("`platforms` is not an object");
    std::map<std::string, PlatformEntry> entries;
    for (const auto& [key, value] : platforms->items()) {
      auto entry = read_entry(value, "platform " + key);
      // One bad entry refuses the whole manifest, even when it belongs to a platform other than
      // this machine's.
      if (auto* failure = std::get_if<ManifestError>(&entry)) return std::move(*failure);
      entries.emplace(key, std::get<PlatformEntry>(std::move(entry)));
    }
    // In this form a top-level `url` or `signature` is ignored. An empty object still counts as
    // the multi-platform form, with no entry for any machine.
    manifest.platforms = std::move(entries);
    return manifest;
  }
  // The top-level object is read as if it were one platform entry, so `deltas` may stand there
  // too.
  auto single = read_entry(json, "the manifest");
  if (auto* failure = std::get_if<ManifestError>(&single)) return std::move(*failure);
  manifest.single = std::get<PlatformEntry>(std::move(single));
  return manifest;
}

std::variant<ReleaseManifest, ManifestError> parse_manifest(std::string_view text) {
  const auto parsed = formats::parse_json_noting_duplicates(text);
  if (!parsed) return error("not JSON");
  return read_manifest(parsed->value, parsed->duplicate_key);
}

std::optional<PlatformEntry> choose_entry(const ReleaseManifest& manifest,
                                          const std::vector<std::string>& keys) {
  // The single form is returned whatever the keys are; it says nothing about which platform it is
  // for.
  if (!manifest.platforms) return manifest.single;
  // The order of `keys` is the order of preference, not the order in the map: with keys "b", "a"
  // and both present, "b" is chosen.
  for (const auto& key : keys) {
    if (const auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
  }
  return std::nullopt;
}

}  // namespace quorvel::update_flow
