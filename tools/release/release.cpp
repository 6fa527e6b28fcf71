/*
 * Checks a release run's options, builds the names and manifest text, and writes, signs and puts
 * in place its output files. Output is staged first: publish_signed registers a file with a
 * Staging object, lets a writer fill it under its temporary name, then has minisign sign those
 * staged bytes through stage_signature. Staging's list is the shared state, and its order is the
 * order in which commit renames. The functions here report a failure and leave it to the caller to
 * call discard. The manifest functions work from text to text, so they have to run before the
 * manifest is staged and signed.
 */
#include "tools/release/release.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>

#include <nlohmann/json.hpp>

#include "formats/semver.hpp"
#include "platform/process.hpp"

namespace quorvel::release {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAppImageExtension = ".AppImage";
// Appended to the whole file name, so latest.json is staged as latest.json.partial in the same
// folder, where a rename stays within one directory.
constexpr std::string_view kPartialSuffix = ".partial";
constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;
// Eighteen digits reach at most 999,999,999,999,999,999, below the int64 limit of about 9.22e18,
// so parse_timestamp's running value cannot overflow.
constexpr std::size_t kMaxTimestampDigits = 18;

// Runs a program with an argument list, standard streams inherited; answers its exit code.
int run(const std::vector<std::string>& command, const fs::path& directory = {}) {
  const auto exit_code = platform::run_and_wait(
      command.front(), std::vector<std::string>(command.begin() + 1, command.end()), directory);
  // A program that yields no exit code counts as -1, so callers that compare with 0 treat it as a
  // failure.
  return exit_code ? exit_code.value() : -1;
}

// add, commit and discard each derive the temporary path again from the final one, so this mapping
// must give the same result every time.
fs::path partial(const fs::path& path) {
  return path.string() + std::string(kPartialSuffix);
}

// Debian architectures may hold "-" but no "_" or capitals, because "_" separates the fields of a
// package name; archive names are the reverse. "amd64" passes as both kinds, "x86_64" as an
// archive's only.
bool is_architecture(std::string_view text, bool debian) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool digit = c >= '0' && c <= '9';
    if (!(lower || digit || (debian ? c == '-' : (upper || c == '_')))) return false;
  }
  return true;
}

// `<prefix><arch><suffix>` with an architecture of the given kind.
bool is_named(std::string_view name, const std::string& prefix, std::string_view suffix, bool debian) {
  // The length test comes first: it demands at least one character between prefix and suffix and
  // keeps the lengths below from wrapping. In "quorvel-0.3.0-linux-x86_64.tar.gz", 33 characters
  // less 20 and 7 leave the 6 of "x86_64".
  if (name.size() <= prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - suffix.size()) != suffix) {
    return false;
  }
  return is_architecture(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()), debian);
}

// Answers the index of the first item that matches an earlier one: keys a, b, a give 2. It
// compares every pair, which suits the short lists of a command line.
template <typename T>
std::optional<std::size_t> second_of_a_pair(const std::vector<T>& items, const auto& same) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (same(items[i], items[j])) return i;
    }
  }
  return std::nullopt;
}

}  // namespace

// With no "." or "/" allowed, a key cannot add a folder or an extension to the file names built
// from it.
bool is_platform_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    if (!(lower || digit || c == '-' || c == '_')) return false;
  }
  return true;
}

// Takes digits alone, so signs and spaces are refused. The length is checked before the loop, as
// the range check after it would come too late for an overflow.
std::optional<std::int64_t> parse_timestamp(std::string_view text) {
  if (text.empty() || text.size() > kMaxTimestampDigits) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > kMaxTimestamp) return std::nullopt;
  return value;
}

// strtol sets errno on overflow but does not clear it, so a stale value would refuse good input
// without the reset. "14" gives 14; "14d" stops at the "d" and is refused, as is "0".
std::optional<long> parse_expiry_days(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long days = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || days < 1 || days > kMaxExpiryDays) return std::nullopt;
  return days;
}

// The character filter keeps out what strtod would otherwise accept: signs, exponents,
// hexadecimal, "inf" and "nan". "12.5" passes; "1.2.3" stops at its second point and "." converts
// nothing, so both fail the end test.
std::optional<double> parse_rollout_percent(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  const double percent = std::strtod(text.c_str(), &end);
  if (*end != '\0' || !(percent >= 0 && percent <= 100)) return std::nullopt;
  return percent;
}

// Works as parse_expiry_days does, with the rollout's own upper limit.
std::optional<long> parse_rollout_days(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long days = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || days < 1 || days > kMaxRolloutDays) return std::nullopt;
  return days;
}

// Answers the problem to report, or none. The options are taken by reference because the base URL
// is also normalised here: its trailing slashes are dropped, as callers join it to a file name
// with "/".
std::optional<std::string> check_options(Options& o) {
  if (o.resign) {
    if (o.secret_key.empty() || o.out.empty() || !o.version.empty() || !o.base_url.empty() ||
        !o.platforms.empty() || !o.notes.empty() || !o.user_archives.empty() || !o.debian_packages.empty()) {
      return "--resign takes only --secret-key, --out, --expires-in-days, --timestamp, --rollout, "
             "--rollout-days, --critical and --no-critical";
    }
    return std::nullopt;
  }
  if (o.version.empty() || o.secret_key.empty() || o.base_url.empty() || o.out.empty() ||
      o.platforms.empty()) {
    return "--version, --secret-key, --base-url, --out and at least one program are required";
  }
  if (!formats::parse_version(o.version)) return "the version must be a semantic version such as 0.3.0";
  // Two programs under one key, or one first-install package named twice, would be written to the
  // same file.
  if (const auto i =
          second_of_a_pair(o.platforms, [](const auto& a, const auto& b) { return a.first == b.first; }))
    return "the platform key " + o.platforms[*i].first + " is given twice";
  // Both kinds of package land in one output folder, so they are compared together and by file
  // name alone: a/x.deb and b/x.deb clash.
  std::vector<fs::path> first_installs = o.user_archives;
  first_installs.insert(first_installs.end(), o.debian_packages.begin(), o.debian_packages.end());
  if (const auto i = second_of_a_pair(
          first_installs, [](const auto& a, const auto& b) { return a.filename() == b.filename(); }))
    return first_installs[*i].filename().string() + " is given twice";
  for (const auto& archive : o.user_archives) {
    if (!is_user_archive_name(archive.filename().string(), o.version))
      return archive.string() + " is not named quorvel-" + o.version + "-linux-<arch>.tar.gz";
  }
  for (const auto& package : o.debian_packages) {
    if (!is_debian_package_name(package.filename().string(), o.version))
      return package.string() + " is not named quorvel_" + debian_version(o.version) + "_<arch>.deb";
  }
  while (!o.base_url.empty() && o.base_url.back() == '/') o.base_url.pop_back();
  if (o.base_url.rfind("https://", 0) != 0) return "the base URL must use https";
  return std::nullopt;
}

// Debian sorts "~" before the end of a version, so 0.3.0~rc.1 counts as older than 0.3.0. Only the
// first dash changes, and only if it starts the pre-release part: 0.3.0+build-5 has its dash after
// the plus and stays as it is.
std::string debian_version(std::string_view version) {
  std::string debian(version);
  const auto dash = debian.find('-');
  const auto plus = debian.find('+');
  if (dash == std::string::npos || (plus != std::string::npos && plus < dash)) return debian;
  debian[dash] = '~';
  return debian;
}

bool is_appimage(const fs::path& program) {
  return program.extension() == kAppImageExtension;
}

// Must agree with write_package, which makes a gzipped tar for an AppImage and a plain copy for
// anything else.
std::string package_name(std::string_view version, std::string_view key, bool appimage) {
  const std::string stem = "quorvel-" + std::string(version) + "-" + std::string(key);
  return appimage ? stem + std::string(kAppImageExtension) + ".tar.gz" : stem + ".bin";
}

bool is_user_archive_name(std::string_view name, std::string_view version) {
  return is_named(name, "quorvel-" + std::string(version) + "-linux-", ".tar.gz", false);
}

bool is_debian_package_name(std::string_view name, std::string_view version) {
  return is_named(name, "quorvel_" + debian_version(version) + "_", ".deb", true);
}

std::string rfc3339(std::chrono::sys_seconds time) {
  using namespace std::chrono;
  // Rounding down to the day leaves a time of day that is not negative, even before 1970. 86,461
  // seconds is day 1 plus 61 seconds: 1970-01-02T00:01:01Z.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::string manifest_json(const std::string& version, const std::string& notes, const std::string& pub_date,
                          const std::vector<PlatformEntry>& platforms) {
  // The ordered type keeps platforms in the order given. Starting from an explicit object makes an
  // empty list "{}" instead of null.
  nlohmann::ordered_json entries = nlohmann::ordered_json::object();
  for (const auto& platform : platforms)
    entries[platform.key] = {{"url", platform.url}, {"signature", platform.signature}};
  const nlohmann::ordered_json manifest = {
      {"version", version}, {"notes", notes}, {"pub_date", pub_date}, {"platforms", entries}};
  return manifest.dump(2) + "\n";
}

// Replaces the whole rollout object, so an earlier start and days vanish unless days is given
// again. With days alone the share starts at 0. Other members keep their place.
std::optional<std::string> with_rollout(const std::string& manifest, std::optional<double> percent,
                                        std::optional<long> days, std::chrono::sys_seconds now) {
  // The last argument turns exceptions off: malformed text gives a discarded value, which the next
  // line tests.
  auto json = nlohmann::ordered_json::parse(manifest, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  nlohmann::ordered_json rollout = nlohmann::ordered_json::object();
  // A whole share is written as a whole number, as a publisher would type it.
  const double share = percent.value_or(0);
  // 25.0 survives the round trip through long and is written as 25; 12.5 would become 12, so it
  // stays a fraction.
  if (share == static_cast<double>(static_cast<long>(share))) {
    rollout["percent"] = static_cast<long>(share);
  } else {
    rollout["percent"] = share;
  }
  if (days) {
    rollout["start"] = rfc3339(now);
    rollout["days"] = *days;
  }
  json["rollout"] = std::move(rollout);
  return json.dump(2) + "\n";
}

std::optional<std::string> with_critical(const std::string& manifest, bool critical) {
  auto json = nlohmann::ordered_json::parse(manifest, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  if (critical) {
    json["critical"] = true;
  } else {
    // A release that is not critical has no such member at all; erasing an absent one does
    // nothing.
    json.erase("critical");
  }
  return json.dump(2) + "\n";
}

formats::TrustedComment file_comment(std::int64_t now, const std::string& name, const std::string& version) {
  return {.timestamp = now, .file = name, .version = version, .expires = std::nullopt};
}

// With now at 1,000,000 and 14 days, the expiry is 1,000,000 + 1,209,600 = 2,209,600, whatever
// timestamp is given.
formats::TrustedComment manifest_comment(std::optional<std::int64_t> timestamp, long expires_in_days,
                                         std::int64_t now) {
  return {.timestamp = timestamp.value_or(now),
          .file = std::nullopt,
          .version = std::nullopt,
          .expires = now + expires_in_days * kSecondsPerDay};
}

// Call this before writing the file: once listed, even a half-written one is removed by discard.
fs::path Staging::add(const fs::path& final_path, bool announced) {
  files_.push_back({final_path, announced});
  return partial(final_path);
}

// A listed file may not exist yet, so errors are ignored and the rest are still removed.
void Staging::discard() const {
  std::error_code ignored;
  for (const auto& file : files_) fs::remove(partial(file.path), ignored);
}

// Renames in the order of add. If the third of four fails, the first two keep their final names,
// the temporary files of the last two are removed, and the third's final path is returned with the
// cause in error.
std::optional<fs::path> Staging::commit(std::ostream& announce, std::error_code& error) {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    fs::rename(partial(files_[i].path), files_[i].path, error);
    if (error) {
      // A separate code, so that the cleanup does not overwrite the rename's error.
      std::error_code ignored;
      for (std::size_t j = i; j < files_.size(); ++j) fs::remove(partial(files_[j].path), ignored);
      return files_[i].path;
    }
    if (files_[i].announced) announce << files_[i].path.filename().string() << "\n";
  }
  return std::nullopt;
}

// Answers the temporary path of the signature, which callers can read before commit. None means
// the comment could not be formatted or minisign failed.
std::optional<fs::path> stage_signature(Staging& staging, const fs::path& secret_key, const fs::path& file,
                                        const fs::path& signature, bool announced,
                                        const formats::TrustedComment& comment) {
  const fs::path staged = staging.add(signature, announced);
  const auto text = formats::format_trusted_comment(comment);
  if (!text) return std::nullopt;
  if (run({"minisign", "-S", "-s", secret_key.string(), "-m", file.string(), "-x", staged.string(), "-t",
           *text}) != 0)
    return std::nullopt;
  return staged;
}

// The file is added before its signature, so commit puts it in place first. The failure kind tells
// the caller whether problem holds a message: it is filled for Write, not for Sign.
Published publish_signed(Staging& staging, const fs::path& secret_key, const SignedOutput& output,
                         const StageWriter& write) {
  Published published;
  published.staged_file = staging.add(output.path);
  if (auto problem = write(published.staged_file)) {
    published.failure = Published::Failure::Write;
    published.problem = std::move(*problem);
    return published;
  }
  const auto signature = stage_signature(staging, secret_key, published.staged_file, output.signature,
                                         output.signature_announced, output.comment);
  if (!signature) {
    published.failure = Published::Failure::Sign;
    return published;
  }
  published.staged_signature = *signature;
  return published;
}

std::optional<std::string> copy_into(const fs::path& source, const fs::path& partial_path) {
  std::error_code error;
  // Overwriting lets a run succeed where an interrupted one left its temporary file behind.
  if (!fs::copy_file(source, partial_path, fs::copy_options::overwrite_existing, error))
    return "cannot copy " + source.string() + ": " + error.message();
  return std::nullopt;
}

std::optional<std::string> write_package(const fs::path& program, const fs::path& partial_path) {
  if (!is_appimage(program)) return copy_into(program, partial_path);
  // A program named without a folder lies in the current one.
  const fs::path folder = program.parent_path().empty() ? fs::path(".") : program.parent_path();
  // Changing to the program's folder and naming the bare file keeps folders out of the archive:
  // dist/App.AppImage is stored as App.AppImage. The output path is absolute, so it does not
  // depend on that change.
  if (run({"tar", "-czf", fs::absolute(partial_path).string(), "-C", folder.string(),
           program.filename().string()}) != 0) {
    return "tar could not pack " + program.string();
  }
  return std::nullopt;
}

std::optional<std::string> write_text(const std::string& text, const fs::path& partial_path) {
  std::ofstream out(partial_path, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushing first brings out errors still held back by the buffer; a failed open shows here too.
  if (!out.flush()) return "cannot write " + partial_path.string();
  return std::nullopt;
}

// An empty file gives an empty string, not none. Binary mode keeps the bytes exactly as they are
// on disk.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace quorvel::release
