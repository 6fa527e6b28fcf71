/*
 * Turns download progress into a JSON notice and limits how often a sink hears of it; after finish
 * has sent its notice, later calls do nothing.
 */
#include "update_flow/download/progress.hpp"

#include <nlohmann/json.hpp>

namespace quorvel::update_flow {

std::string progress_notice_json(const DownloadProgress& progress) {
  nlohmann::ordered_json notice;
  notice["version"] = progress.version;
  notice["received"] = progress.received;
  notice["total"] =
      progress.total ? nlohmann::ordered_json(*progress.total) : nlohmann::ordered_json(nullptr);
  return notice.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The first call passes at once because last_ is empty; at 100 ms, calls at 0, 60 and 110 ms send
// the first and third.
void ProgressPacer::report(const DownloadProgress& progress) {
  if (!sink_ || finished_) return;
  const auto now = Clock::now();
  if (last_ && now - *last_ < interval_) return;
  last_ = now;
  sink_(progress);
}

void ProgressPacer::finish(const DownloadProgress& progress) {
  if (!sink_ || finished_) return;
  finished_ = true;
  sink_(progress);
}

}  // namespace quorvel::update_flow
