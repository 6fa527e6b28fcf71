// Staged rollouts: which installations a release is offered to while its publisher lets it out
// gradually. The manifest's optional "rollout" object gives a share of installations, either a
// fixed "percent" or one that rises linearly from "percent" (default 0) at "start" to 100 after
// "days"; "critical": true offers the release to everyone whatever the rollout says.
//
// Each installation has a random 128-bit install id kept in the data folder and never sent
// anywhere. Its place in a release's rollout is BLAKE2b(id || version): stable for one release,
// drawn afresh for the next, so no installation is always first. Only automatic checks are held
// back; a check the user asked for sees the release.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvel::update_flow {

inline constexpr const char* kInstallIdFile = "install-id";
inline constexpr std::int64_t kSecondsPerDay = 86400;

struct Rollout {
  double percent = 0;                 // 0 to 100; 0 with no days holds the release back from all
  std::optional<std::int64_t> start;  // Unix seconds; set exactly when `days` is
  std::optional<std::int64_t> days;   // from 1 up
  bool operator==(const Rollout&) const = default;
};

using InstallId = std::array<std::uint8_t, 16>;

// The share of installations offered the release at `now`, 0 to 100.
[[nodiscard]] double rollout_share(const Rollout& rollout, std::int64_t now);

// The installation's place in the release's rollout, uniform in [0, 100).
[[nodiscard]] double rollout_bucket(const InstallId& id, std::string_view version);

// Whether an automatic check of this installation is offered the release.
[[nodiscard]] bool within_rollout(const Rollout& rollout, const InstallId& id, std::string_view version,
                                  std::int64_t now);

// A fresh random id.
[[nodiscard]] InstallId random_install_id();

// The installation's id from the data folder (32 lowercase hex digits and a line feed); a missing
// or damaged file is replaced by a fresh id. Without a folder, or when the file cannot be written,
// the id answered holds for this call only.
[[nodiscard]] InstallId install_id(const std::optional<std::filesystem::path>& app_data_dir);

}  // namespace quorvel::update_flow
