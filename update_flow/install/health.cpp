/*
 * Keeps one small JSON record of how a newly installed program version fares, and puts the
 * previous program back when the new one does not prove itself. note_installing opens a trial,
 * check_start counts each start of the version on trial, and record_healthy ends the trial and
 * drops the previous program. roll_back serves both check_start, inside the new program, and
 * restart_and_watch, in the process that launched it; the two processes share only the record and
 * the backup file beside the program. The order of writes to those two lets a later start finish a
 * step that was cut off.
 */
#include "update_flow/install/health.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/child_process.hpp"
#include "platform/files.hpp"
#include "update_flow/install/replace.hpp"

namespace quorvel::update_flow {
namespace {

// Read in both directions, by the parser and the writer. Each HealthState needs an entry, because
// health_record_text dereferences what it finds here without a check.
constexpr std::array<std::pair<HealthState, std::string_view>, 4> kStateNames = {{
    {HealthState::Installed, "installed"},
    {HealthState::Trying, "trying"},
    {HealthState::Healthy, "healthy"},
    {HealthState::RolledBack, "rolled-back"},
}};

// How often the waiting process reads the record while the new version starts.
constexpr std::chrono::milliseconds kHealthPollInterval{50};
// Far above any real count; a larger number in the file is not a record this program wrote.
constexpr std::int64_t kMaxAttempts = 1000;
constexpr std::size_t kMaxVersionLength = 256;

std::filesystem::path record_path(const std::filesystem::path& data_dir) {
  return data_dir / std::string(kHealthFileName);
}

// Only a regular file counts as a previous program: a link planted at the name is never taken.
bool has_previous(const std::filesystem::path& program) {
  // A missing entry or a failed lookup gives false instead of an exception.
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(backup_path_for(program), error));
}

// A failed removal is not reported; while the record still says healthy for this version,
// check_start tries again at its next start.
void remove_previous(const std::filesystem::path& program) {
  std::error_code ignored;
  // remove() takes the entry away; it never follows a link to its target.
  std::filesystem::remove(backup_path_for(program), ignored);
}

}  // namespace

std::optional<HealthRecord> parse_health_record(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which is not an object, so the
  // next check refuses it too.
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  const auto version = json.find("version");
  const auto state = json.find("state");
  const auto attempts = json.find("attempts");
  const auto rolled_back = json.find("rolledBack");
  // "rolledBack" must be present even when empty, and a count written as 3.0 is refused because it
  // parses as a float.
  if (version == json.end() || !version->is_string() || state == json.end() || !state->is_string() ||
      attempts == json.end() || !attempts->is_number_integer() || rolled_back == json.end() ||
      !rolled_back->is_array()) {
    return std::nullopt;
  }
  HealthRecord record;
  record.version = version->get<std::string>();
  if (record.version.size() > kMaxVersionLength) return std::nullopt;
  const auto name = state->get<std::string>();
  const auto known = std::find_if(kStateNames.begin(), kStateNames.end(),
                                  [&name](const auto& entry) { return entry.second == name; });
  if (known == kStateNames.end()) return std::nullopt;
  record.state = known->first;
  // An unsigned number too large for int64 wraps to a negative one and is refused below:
  // 18446744073709551615 becomes -1.
  const auto count = attempts->get<std::int64_t>();
  if (count < 0 || count > kMaxAttempts) return std::nullopt;
  record.attempts = static_cast<int>(count);
  // roll_back trims its list to this same limit, so a list it writes passes here.
  if (rolled_back->size() > kMaxRolledBackVersions) return std::nullopt;
  for (const auto& entry : *rolled_back) {
    if (!entry.is_string() || entry.get_ref<const std::string&>().size() > kMaxVersionLength) {
      return std::nullopt;
    }
    record.rolled_back.push_back(entry.get<std::string>());
  }
  return record;
}

// The version texts must be UTF-8, since dump() throws on other bytes.
std::string health_record_text(const HealthRecord& record) {
  const auto state = std::find_if(kStateNames.begin(), kStateNames.end(),
                                  [&record](const auto& entry) { return entry.first == record.state; });
  nlohmann::json json = {{"version", record.version},
                         {"state", std::string(state->second)},
                         {"attempts", record.attempts},
                         {"rolledBack", record.rolled_back}};
  return json.dump() + "\n";
}

// A missing, unreadable or invalid file gives a default record, so callers need no error path for
// a first run.
HealthRecord read_health_record(const std::filesystem::path& data_dir) {
  const auto text = platform::read_text_file(record_path(data_dir));
  if (!text) return {};
  return parse_health_record(text.value()).value_or(HealthRecord{});
}

platform::Status write_health_record(const std::filesystem::path& data_dir, const HealthRecord& record) {
  std::error_code error;
  std::filesystem::create_directories(data_dir, error);
  if (error) return platform::Error{"cannot create " + data_dir.string() + ": " + error.message()};
  const auto text = health_record_text(record);
  return platform::replace_file(record_path(data_dir),
                                {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Starts from the existing record so that the list of rolled-back versions survives. The version
// must equal the text the new program later passes as running_version, or its starts are not
// counted.
platform::Status note_installing(const std::filesystem::path& data_dir, const std::string& version) {
  auto record = read_health_record(data_dir);
  record.version = version;
  record.state = HealthState::Installed;
  record.attempts = 0;
  return write_health_record(data_dir, record);
}

bool was_rolled_back(const std::filesystem::path& data_dir, const std::string& version) {
  const auto record = read_health_record(data_dir);
  return std::find(record.rolled_back.begin(), record.rolled_back.end(), version) != record.rolled_back.end();
}

// Checks for the previous program before touching the record, so a call with nothing to restore
// changes nothing. The returned status is that of the move alone.
platform::Status roll_back(const std::filesystem::path& program, const std::filesystem::path& data_dir,
                           const std::string& failed_version) {
  if (!has_previous(program)) return platform::Error{"no previous program beside " + program.string()};
  auto record = read_health_record(data_dir);
  record.version = failed_version;
  record.state = HealthState::RolledBack;
  auto& list = record.rolled_back;
  // A version that failed before moves to the end instead of appearing twice, so the entry dropped
  // at the limit is the one whose failure is oldest.
  list.erase(std::remove(list.begin(), list.end(), failed_version), list.end());
  list.push_back(failed_version);
  if (list.size() > kMaxRolledBackVersions) list.erase(list.begin());
  // The record first: a kill before the move leaves the failed version in place with a record
  // that makes its next start finish the rollback. A record that cannot be written does not keep
  // the working program away.
  (void)write_health_record(data_dir, record);
  return platform::restore_backup(program, backup_path_for(program));
}

// Counts a start before its outcome is known. If the limit were 2, the first two starts would
// raise attempts to 1 and 2, and the third would find 2 and roll back.
StartVerdict check_start(const std::filesystem::path& program, const std::filesystem::path& data_dir,
                         const std::string& running_version) {
  auto record = read_health_record(data_dir);
  if (record.version.empty() || record.version != running_version) return StartVerdict::GoOn;
  switch (record.state) {
    case HealthState::Healthy:
      // A kill between the healthy record and the removal left the previous program behind.
      if (has_previous(program)) remove_previous(program);
      return StartVerdict::GoOn;
    case HealthState::RolledBack:
      // The failed version is running although its rollback was recorded, so the move is still
      // due. If it fails again the record stays as it is, and the next start retries.
      if (has_previous(program) && platform::restore_backup(program, backup_path_for(program))) {
        return StartVerdict::RolledBack;
      }
      return StartVerdict::GoOn;
    case HealthState::Installed:
    case HealthState::Trying:
      break;
  }
  // Without a previous program there is nothing to return to, so the start is counted and goes on.
  if (record.attempts >= kStartAttemptsBeforeRollback && has_previous(program)) {
    if (roll_back(program, data_dir, running_version)) return StartVerdict::RolledBack;
    // roll_back may already have recorded RolledBack before its move failed; the next start then
    // takes that case above.
    return StartVerdict::GoOn;
  }
  record.state = HealthState::Trying;
  // Saved before the program continues, so a crash later in this start still counts;
  // record_healthy sets the count back to zero.
  record.attempts += 1;
  (void)write_health_record(data_dir, record);
  return StartVerdict::GoOn;
}

platform::Status record_healthy(const std::filesystem::path& program, const std::filesystem::path& data_dir,
                                const std::string& running_version) {
  auto record = read_health_record(data_dir);
  // A record about another version says nothing of this one, so the previous program stays.
  if (record.version != running_version) return platform::ok_status();
  if (record.state == HealthState::Installed || record.state == HealthState::Trying) {
    record.state = HealthState::Healthy;
    record.attempts = 0;
    auto& list = record.rolled_back;
    // A version that has now proved itself must no longer be reported by was_rolled_back.
    list.erase(std::remove(list.begin(), list.end(), running_version), list.end());
    // The previous program goes only once the record says healthy: a kill in between leaves both,
    // and the next start removes the previous one.
    if (auto written = write_health_record(data_dir, record); !written) return written;
  } else if (record.state != HealthState::Healthy) {
    // A recorded rollback is not overturned by a late healthy report: check_start still needs the
    // previous program to finish it.
    return platform::ok_status();
  }
  // Also reached when the record was already healthy, which repeats a removal that was cut off or
  // failed.
  remove_previous(program);
  return platform::ok_status();
}

const char* restart_outcome_name(RestartOutcome outcome) {
  switch (outcome) {
    case RestartOutcome::NotWatched:
      return "not-watched";
    case RestartOutcome::Healthy:
      return "healthy";
    case RestartOutcome::StillStarting:
      return "still-starting";
    case RestartOutcome::RolledBack:
      return "rolled-back";
    case RestartOutcome::RollbackFailed:
      return "rollback-failed";
  }
  return "not-watched";
}

// Starts the version on trial and polls both the child and the record until the version is
// healthy, has ended or runs out of time.
RestartReport restart_and_watch(const std::filesystem::path& program,
                                const std::vector<std::string>& arguments,
                                const std::filesystem::path& data_dir, std::chrono::milliseconds limit) {
  const auto before = read_health_record(data_dir);
  const bool on_trial = before.state == HealthState::Installed || before.state == HealthState::Trying;
  // Returns before starting anything when no version is on trial or no previous program could
  // replace it.
  if (before.version.empty() || !on_trial || !has_previous(program)) return {};
  const std::string version = before.version;

  // If the rollback fails, no program is started. If only the restart of the previous program
  // fails, the outcome is still RolledBack and the reason carries the error.
  const auto go_back = [&](std::string why) -> RestartReport {
    if (auto back = roll_back(program, data_dir, version); !back) {
      return {RestartOutcome::RollbackFailed, why + "; " + back.error().message};
    }
    // The previous program is known to start; it is not watched.
    if (auto again = platform::start_child(program, arguments); !again) {
      return {RestartOutcome::RolledBack, why + "; " + again.error().message};
    }
    return {RestartOutcome::RolledBack, std::move(why)};
  };

  auto child = platform::start_child(program, arguments);
  if (!child) return go_back(version + " could not be started: " + child.error().message);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Waits for the shorter of the time left and the poll interval: 400 ms left waits 50, 30 left
    // waits 30, and a passed deadline waits 0.
    const auto state =
        child.value()->wait_for(std::clamp(left, std::chrono::milliseconds(0), kHealthPollInterval));
    // Read after the wait, so a child that recorded healthy and then ended is reported as healthy,
    // not rolled back.
    const auto now = read_health_record(data_dir);
    if (now.version == version && now.state == HealthState::Healthy) {
      return {RestartOutcome::Healthy, version + " is healthy"};
    }
    // Ending before healthy counts as a failure even with exit code 0.
    if (state.kind != platform::ChildState::Kind::Running) {
      // The new version may have gone back on its own (its attempts were used up) and started the
      // previous program itself: nothing is left to do then.
      if (now.version == version && now.state == HealthState::RolledBack && !has_previous(program)) {
        return {RestartOutcome::RolledBack, version + " went back on its own"};
      }
      return go_back(version +
                     (state.kind == platform::ChildState::Kind::Signalled
                          ? " ended by signal " + std::to_string(state.code)
                          : " exited with " + std::to_string(state.code)) +
                     " before it was healthy");
    }
    // Tested after the record, so even a limit of zero gets one look. Slowness alone causes no
    // rollback here; check_start's count decides at later starts.
    if (std::chrono::steady_clock::now() >= deadline) {
      return {RestartOutcome::StillStarting, version + " is still starting"};
    }
  }
}

}  // namespace quorvel::update_flow
