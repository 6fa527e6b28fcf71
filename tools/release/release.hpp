// The release tool's rules and its one publishing step, apart from its command line (main.cpp).
//
// Names: a platform KEY (lowercase letters, digits, "-", "_") gives the package
// "quorvel-<version>-<key>.bin", or "quorvel-<version>-<key>.AppImage.tar.gz" for a program whose
// name ends in ".AppImage"; the first-install files are "quorvel-<version>-linux-<arch>.tar.gz"
// and "quorvel_<Debian version>_<arch>.deb". The manifest is latest.json (version, notes, pub_date,
// one {url, signature} per key, in the order given), signed into latest.json.minisig.
//
// Publishing: every output is written under "<final name>.partial" and signed with the minisign
// tool (prehashed, trusted comment from formats/trusted_comment); Staging renames them all into
// place only when the whole release is ready, so that a failure never touches what the output
// folder held before.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "formats/trusted_comment.hpp"

namespace quorvel::release {

// Two weeks bounds how long anyone who answers for the server can keep showing a signed
// manifest after the publisher moved on, while a weekly re-signing job may miss one run.
inline constexpr long kDefaultExpiryDays = 14;
inline constexpr long kMaxExpiryDays = 3660;
// The largest timestamp the update check reads from a trusted comment.
inline constexpr std::int64_t kMaxTimestamp = formats::kMaxUnixSeconds;
// The key of the plain --program form.
inline constexpr std::string_view kDefaultPlatformKey = "linux-x86_64";
inline constexpr std::string_view kManifestName = "latest.json";
inline constexpr std::string_view kManifestSignatureName = "latest.json.minisig";

struct Options {
  std::string version;
  std::filesystem::path secret_key;
  std::string base_url;
  std::filesystem::path out;
  std::vector<std::pair<std::string, std::filesystem::path>> platforms;
  std::vector<std::filesystem::path> user_archives;
  std::vector<std::filesystem::path> debian_packages;
  std::string notes;
  bool resign = false;
  long expires_in_days = kDefaultExpiryDays;
  std::optional<std::int64_t> timestamp;  // of the manifest signature; the clock's when absent
  // The staged rollout written into the manifest: a share of installations from now on, and the
  // days over which it rises to all of them. --resign without either keeps the manifest's own.
  std::optional<double> rollout_percent;
  std::optional<long> rollout_days;
  // --critical (true) or --no-critical (false): whether the release bypasses any rollout.
  // --resign without either keeps the manifest's own.
  std::optional<bool> critical;
  // Old program files to publish deltas from (--delta-from), as given: "[KEY=]PATH".
  std::vector<std::string> delta_from;
};

// The longest rollout, as the update check reads it.
inline constexpr long kMaxRolloutDays = 3660;

// --- Option checks ----------------------------------------------------------------------------------

// A platform key names a package file and stands in its signature's trusted comment, so it can
// neither climb out of the output folder nor carry a field separator or line break.
[[nodiscard]] bool is_platform_key(std::string_view key);
// Unix seconds, plain decimal digits from 0 to kMaxTimestamp.
[[nodiscard]] std::optional<std::int64_t> parse_timestamp(std::string_view text);
// A whole number of days from 1 to kMaxExpiryDays.
[[nodiscard]] std::optional<long> parse_expiry_days(const std::string& text);
// A share of installations: a decimal number from 0 to 100 ("12.5").
[[nodiscard]] std::optional<double> parse_rollout_percent(const std::string& text);
// A whole number of days from 1 to kMaxRolloutDays.
[[nodiscard]] std::optional<long> parse_rollout_days(const std::string& text);
// The checks over the whole command line once it is read: the required options of each form, the
// version, keys and first-install names given once, their names, an https base URL (whose
// trailing "/"s it removes). Answers the problem to report, none when the options hold.
[[nodiscard]] std::optional<std::string> check_options(Options& options);

// --- Names --------------------------------------------------------------------------------------------

// The version as Debian orders it: a pre-release "-" becomes "~" (1.0.0~rc.1 before 1.0.0).
[[nodiscard]] std::string debian_version(std::string_view version);
[[nodiscard]] bool is_appimage(const std::filesystem::path& program);
[[nodiscard]] std::string package_name(std::string_view version, std::string_view key, bool appimage);
// "quorvel-<version>-linux-<arch>.tar.gz", arch of letters, digits and "_".
[[nodiscard]] bool is_user_archive_name(std::string_view name, std::string_view version);
// "quorvel_<Debian version>_<arch>.deb", arch of lowercase letters, digits and "-".
[[nodiscard]] bool is_debian_package_name(std::string_view name, std::string_view version);

// --- The manifest and the trusted comments --------------------------------------------------------------

struct PlatformEntry {
  std::string key;
  std::string url;
  std::string signature;  // the Base64 of the package's signature file
};

// "2025-12-14T08:00:00Z"
[[nodiscard]] std::string rfc3339(std::chrono::sys_seconds time);
// The text of latest.json: two-space indented, ended by a line feed. The notes must be UTF-8.
[[nodiscard]] std::string manifest_json(const std::string& version, const std::string& notes,
                                        const std::string& pub_date,
                                        const std::vector<PlatformEntry>& platforms);

// The manifest text with its "rollout" member set from the options, starting at `now`:
// {"percent":P} alone, or with "start" (RFC 3339) and "days" when days are given (P then defaults
// to 0 and rises to 100). Every other member keeps its place and value. None when the text is not
// a JSON object.
[[nodiscard]] std::optional<std::string> with_rollout(const std::string& manifest,
                                                      std::optional<double> percent, std::optional<long> days,
                                                      std::chrono::sys_seconds now);

// The manifest text with "critical": true added, or with the member removed (absent means not
// critical). Every other member keeps its place and value. None when the text is not a JSON object.
[[nodiscard]] std::optional<std::string> with_critical(const std::string& manifest, bool critical);

// A package or first-install file's comment: its own time, its final name and the release's version.
[[nodiscard]] formats::TrustedComment file_comment(std::int64_t now, const std::string& name,
                                                   const std::string& version);
// The manifest's: dated `timestamp` (`now` when absent) and valid for `expires_in_days` from `now`,
// so that a signature dated ahead for a recovery still expires as usual.
[[nodiscard]] formats::TrustedComment manifest_comment(std::optional<std::int64_t> timestamp,
                                                       long expires_in_days, std::int64_t now);

// --- Publishing -------------------------------------------------------------------------------------------

// The files of one run, each written beside its final name and renamed over it at the end.
class Staging {
 public:
  // The temporary name to write `final_path` under; an announced file's name is printed once it
  // is in place (the package signatures never were, and scripts read these lines).
  std::filesystem::path add(const std::filesystem::path& final_path, bool announced = true);
  // Removes every temporary file of this run (final names are never touched).
  void discard() const;
  // Renames the files into place in the order they were added, printing each announced name on
  // `announce`; on a failure the ones not yet renamed are removed and the final name that could
  // not be written is answered.
  std::optional<std::filesystem::path> commit(std::ostream& announce, std::error_code& error);

 private:
  struct File {
    std::filesystem::path path;
    bool announced;
  };
  std::vector<File> files_;
};

// Signs `file` with the minisign tool and `secret_key` into the staged `signature`; answers the
// signature's temporary name, none when minisign failed (or the comment could not be written).
[[nodiscard]] std::optional<std::filesystem::path> stage_signature(
    Staging& staging, const std::filesystem::path& secret_key, const std::filesystem::path& file,
    const std::filesystem::path& signature, bool announced, const formats::TrustedComment& comment);

// Fills the temporary name it is given; answers the problem to report when it cannot.
using StageWriter = std::function<std::optional<std::string>(const std::filesystem::path& partial)>;

struct SignedOutput {
  std::filesystem::path path;       // final name
  std::filesystem::path signature;  // final name of its signature
  bool signature_announced = true;
  formats::TrustedComment comment;
};

struct Published {
  enum class Failure { None, Write, Sign };
  Failure failure = Failure::None;
  std::string problem;  // the writer's, when it failed
  std::filesystem::path staged_file;
  std::filesystem::path staged_signature;
};

// The one publishing step: stages `output.path`, has `write` fill it, and stages its signature.
[[nodiscard]] Published publish_signed(Staging& staging, const std::filesystem::path& secret_key,
                                       const SignedOutput& output, const StageWriter& write);

// Writers: a copy of a file, a program as its package (packed by tar when it is an AppImage), a text.
[[nodiscard]] std::optional<std::string> copy_into(const std::filesystem::path& source,
                                                   const std::filesystem::path& partial);
[[nodiscard]] std::optional<std::string> write_package(const std::filesystem::path& program,
                                                       const std::filesystem::path& partial);
[[nodiscard]] std::optional<std::string> write_text(const std::string& text,
                                                    const std::filesystem::path& partial);

[[nodiscard]] std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace quorvel::release
