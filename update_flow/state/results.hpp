// The result records of the three update commands and the "update-phase" notice, written as
// compact JSON with their members in a fixed order.
#pragma once

#include <string>

namespace quorvel::update_flow {

struct CheckResult {
  enum class Status { UpToDate, Available, Ready, Offline, Unavailable };
  Status status = Status::Unavailable;
  std::string version;  // Available, Ready
  std::string notes;    // Available, Ready
  // Available, Ready: this copy is updated by the system's package manager, not by the program;
  // the record then ends with "updatedBy":"packageManager".
  bool updated_by_package_manager = false;

  static CheckResult up_to_date() { return {Status::UpToDate, {}, {}, false}; }
  static CheckResult available(std::string v, std::string n) {
    return {Status::Available, std::move(v), std::move(n), false};
  }
  static CheckResult ready(std::string v, std::string n) {
    return {Status::Ready, std::move(v), std::move(n), false};
  }
  static CheckResult offline() { return {Status::Offline, {}, {}, false}; }
  static CheckResult unavailable() { return {Status::Unavailable, {}, {}, false}; }
};

struct DownloadResult {
  enum class Status { Ready, Rejected, Offline, Failed };
  Status status = Status::Failed;
  std::string version;  // Ready
  std::string notes;    // Ready

  static DownloadResult ready(std::string v, std::string n) {
    return {Status::Ready, std::move(v), std::move(n)};
  }
  static DownloadResult rejected() { return {Status::Rejected, {}, {}}; }
  static DownloadResult offline() { return {Status::Offline, {}, {}}; }
  static DownloadResult failed() { return {Status::Failed, {}, {}}; }
};

struct InstallResult {
  enum class Status { Installed, Rejected, Offline, Failed };
  Status status = Status::Failed;
};

// {"status":"upToDate"}, {"status":"available","version":V,"notes":N}, ...; an offer of a copy that
// the package manager updates: {"status":"available","version":V,"notes":N,"updatedBy":"packageManager"}
[[nodiscard]] std::string to_json(const CheckResult& result);
[[nodiscard]] std::string to_json(const DownloadResult& result);
[[nodiscard]] std::string to_json(const InstallResult& result);

// The payload of "update-phase": {"phase":P,"version":V,"notes":N}.
[[nodiscard]] std::string phase_notice_json(const std::string& phase, const std::string& version,
                                            const std::string& notes);

inline constexpr const char* kPhaseEvent = "update-phase";

}  // namespace quorvel::update_flow
