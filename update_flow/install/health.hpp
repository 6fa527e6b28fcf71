// Whether a version put in place of the program file has proved that it starts, and going back to
// the previous program when it has not. The replacement keeps the old file at "<program>.previous"
// (replace.hpp); a small record in the application data folder, replaced atomically, says which
// version was installed last and how far it got:
//   installed   written just before the swap, by the process that replaces the program
//   trying      the new version has started that many times without becoming healthy
//   healthy     its main page loaded and the bridge answered a first call; the previous program
//               is removed after this is written, never before
//   rolled-back the previous program went (or is going) back in place; the version stays listed
//               so that the automatic check does not offer it again
// Every step leaves the program's name naming a complete program: the record is written before
// any file moves, and the one move back is a rename over the name.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace quorvel::update_flow {

inline constexpr std::string_view kHealthFileName = "program-health.json";
// Starts of a version that is not yet healthy before the next start goes back to the previous one.
inline constexpr int kStartAttemptsBeforeRollback = 3;
// How long the process that restarted into a new version waits for it to become healthy or end.
inline constexpr std::chrono::milliseconds kRestartHealthWait{30'000};
// Versions remembered as rolled back; the oldest is forgotten first.
inline constexpr std::size_t kMaxRolledBackVersions = 16;

enum class HealthState { Installed, Trying, Healthy, RolledBack };

struct HealthRecord {
  std::string version;  // empty: nothing recorded
  HealthState state = HealthState::Healthy;
  int attempts = 0;
  std::vector<std::string> rolled_back;
  bool operator==(const HealthRecord&) const = default;
};

[[nodiscard]] std::optional<HealthRecord> parse_health_record(std::string_view text);
[[nodiscard]] std::string health_record_text(const HealthRecord& record);

// An absent or unreadable record reads as "nothing recorded": no version is then rolled back by
// the attempts rule, and nothing is refused to the check.
[[nodiscard]] HealthRecord read_health_record(const std::filesystem::path& data_dir);
platform::Status write_health_record(const std::filesystem::path& data_dir, const HealthRecord& record);

// Written by the replacing process just before the program file is swapped for `version`.
platform::Status note_installing(const std::filesystem::path& data_dir, const std::string& version);

// Whether `version` was undone on this computer (and has not proved healthy since).
[[nodiscard]] bool was_rolled_back(const std::filesystem::path& data_dir, const std::string& version);

// The start-up rule, run first at every start of the program: counts an attempt of a version that
// is not yet healthy; after kStartAttemptsBeforeRollback of them, and when a previous program
// exists, puts the previous program back instead (also finishing a rollback a kill interrupted).
// RolledBack: the caller starts the program file again (now the previous program) and ends.
enum class StartVerdict { GoOn, RolledBack };
[[nodiscard]] StartVerdict check_start(const std::filesystem::path& program,
                                       const std::filesystem::path& data_dir,
                                       const std::string& running_version);

// The running version has shown its main page and answered a first page call: records it healthy,
// then removes the previous program. Does nothing when the record is about another version.
platform::Status record_healthy(const std::filesystem::path& program, const std::filesystem::path& data_dir,
                                const std::string& running_version);

// Records `failed_version` as rolled back, then moves the previous program back over the program
// file. Fails, changing nothing, when no previous program (a regular file, not a link) is there.
platform::Status roll_back(const std::filesystem::path& program, const std::filesystem::path& data_dir,
                           const std::string& failed_version);

// The restart after a replacement in place: starts the program file with `arguments` and waits up
// to `limit` for the new version to record itself healthy or to end. Ended (by an exit or a
// signal) before it was healthy, or not startable at all: the previous program goes back and is
// started instead. Still starting when the time is up: left alone for the attempts rule.
// NotWatched: the record names no version on trial or no previous program exists; nothing was
// started, and the caller restarts as it always did.
enum class RestartOutcome { NotWatched, Healthy, StillStarting, RolledBack, RollbackFailed };
struct RestartReport {
  RestartOutcome outcome = RestartOutcome::NotWatched;
  std::string detail;  // for logs and the update tool; never shown to users
};
[[nodiscard]] RestartReport restart_and_watch(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments,
                                              const std::filesystem::path& data_dir,
                                              std::chrono::milliseconds limit = kRestartHealthWait);
[[nodiscard]] const char* restart_outcome_name(RestartOutcome outcome);  // "healthy", ...

}  // namespace quorvel::update_flow
