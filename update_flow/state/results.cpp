/*
 * Turns the command results and the phase notice into JSON text by joining fixed fragments with
 * quoted values. Each to_json overload maps its status to a literal and picks one of two shapes:
 * the status alone, or the status with the offer's version and notes. Nothing is shared between
 * calls.
 */
#include "update_flow/state/results.hpp"

#include "formats/json_text.hpp"

namespace quorvel::update_flow {
namespace {

// `status` goes in unescaped, so it must be a literal that needs no JSON escaping.
std::string status_only(const char* status) {
  return std::string(R"({"status":")") + status + "\"}";
}

std::string with_offer(const char* status, const std::string& version, const std::string& notes,
                       bool updated_by_package_manager = false) {
  // The fragments put no quotes around version and notes because quote_json supplies them. Either
  // arm of the conditional also closes the object, so a further member has to go before it.
  return std::string(R"({"status":")") + status + R"(","version":)" + formats::quote_json(version) +
         R"(,"notes":)" + formats::quote_json(notes) +
         (updated_by_package_manager ? R"(,"updatedBy":"packageManager"})" : "}");
}

}  // namespace

std::string to_json(const CheckResult& result) {
  using S = CheckResult::Status;
  switch (result.status) {
    case S::UpToDate:
      return status_only("upToDate");
    case S::Available:
      return with_offer("available", result.version, result.notes, result.updated_by_package_manager);
    case S::Ready:
      return with_offer("ready", result.version, result.notes, result.updated_by_package_manager);
    case S::Offline:
      return status_only("offline");
    case S::Unavailable:
      break;
  }
  // Unavailable leaves the switch to end here, as would a value outside the enumerators, so every
  // path returns a record.
  return status_only("unavailable");
}

std::string to_json(const DownloadResult& result) {
  using S = DownloadResult::Status;
  switch (result.status) {
    case S::Ready:
      return with_offer("ready", result.version, result.notes);
    case S::Rejected:
      return status_only("rejected");
    case S::Offline:
      return status_only("offline");
    case S::Failed:
      break;
  }
  return status_only("failed");
}

std::string to_json(const InstallResult& result) {
  using S = InstallResult::Status;
  switch (result.status) {
    case S::Installed:
      return status_only("installed");
    case S::Rejected:
      return status_only("rejected");
    case S::Offline:
      return status_only("offline");
    case S::Failed:
      break;
  }
  return status_only("failed");
}

std::string phase_notice_json(const std::string& phase, const std::string& version,
                              const std::string& notes) {
  // Unlike the status literals above, the phase is a caller's string and is therefore quoted like
  // the other values.
  return R"({"phase":)" + formats::quote_json(phase) + R"(,"version":)" + formats::quote_json(version) +
         R"(,"notes":)" + formats::quote_json(notes) + "}";
}

}  // namespace quorvel::update_flow
