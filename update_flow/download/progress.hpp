// How far a package download has come: the notice "update-progress" the pages show as a bar, and
// the pacing that keeps it to about ten notices a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvel::update_flow {

inline constexpr const char* kProgressEvent = "update-progress";

struct DownloadProgress {
  std::string version;                 // the offered version
  std::uint64_t received = 0;          // bytes of the package on disk so far, a resumed part included
  std::optional<std::uint64_t> total;  // the package's size, when the server named it
  friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

// {"version":"0.3.0","received":1234,"total":5678} (total null when unknown), compact.
[[nodiscard]] std::string progress_notice_json(const DownloadProgress& progress);

using ProgressSink = std::function<void(const DownloadProgress&)>;

// Passes a notice on when the last one is at least `interval` old, and always the last one.
class ProgressPacer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressPacer(ProgressSink sink,
                         std::chrono::milliseconds interval = std::chrono::milliseconds(100))
      : sink_(std::move(sink)), interval_(interval) {}

  void report(const DownloadProgress& progress);
  // The final notice, sent whatever the time since the last one (once).
  void finish(const DownloadProgress& progress);

 private:
  ProgressSink sink_;
  std::chrono::milliseconds interval_;
  std::optional<Clock::time_point> last_;
  bool finished_ = false;
};

}  // namespace quorvel::update_flow
