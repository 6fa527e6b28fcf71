// The download of an offer through a delta when one applies: the delta is fetched like a
// package (streamed to a file, resumable, bounded, https only, progress counted in the bytes
// fetched), the new program file is rebuilt from it and the running program file, and the rebuilt
// file is verified with the delta's signature for the offered version exactly as a package is.
// Whatever goes wrong on that way, the whole package is downloaded instead, once, in the same
// call; its outcome is then the answer. Unverified bytes are never handed on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.hpp"
#include "platform/result.hpp"
#include "update_flow/check/update_descriptor.hpp"
#include "update_flow/delta/rebuild.hpp"
#include "update_flow/download/download.hpp"
#include "update_flow/download/progress.hpp"

namespace quorvel::update_flow {

// The folder of a delta in progress, beside the package's ("pending-update.download"), so that
// neither attempt costs the other its resumable bytes.
inline constexpr std::string_view kDeltaDirName = "pending-update.delta";
inline constexpr std::string_view kDeltaPartFileName = "delta.part";
inline constexpr std::string_view kRebuiltFileName = "program.part";

[[nodiscard]] DownloadFiles delta_files_in(const std::filesystem::path& app_data_dir);

// Whether deltas can apply to a build offered `package_url`: only where the package replaces the
// program file in place (a plain program, an AppImage, the Windows program file), never for a
// copy installed by a setup program or offered an MSI package.
[[nodiscard]] bool deltas_apply_to(const PlatformTarget& target, std::string_view package_url);

// The delta of `offer` whose base is `program` (by its hash, kept in `data_folder`), if any.
[[nodiscard]] std::optional<DeltaOffer> delta_for(const UpdateDescriptor& offer,
                                                  const std::filesystem::path& program,
                                                  const std::filesystem::path& app_data_dir);

// Fetches `delta`, rebuilds into the delta folder and verifies the result with the delta's
// signature for the offer's version. The package names the rebuilt file and carries the delta's
// signature; an error says why not (and the delta folder is gone, unless a cut fetch can resume).
[[nodiscard]] platform::Result<Package, Failure> download_delta(
    const UpdateDescriptor& offer, const DeltaOffer& delta, platform::HttpClient& http,
    const std::string& public_key, const std::filesystem::path& app_data_dir,
    const std::filesystem::path& program, const ProgressSink& progress, const RebuildLimits& limits = {});

// The download step: the delta when one applies and works, else download_and_verify.
[[nodiscard]] DownloadOutcome download_preferring_delta(
    const UpdateDescriptor& offer, platform::HttpClient& http, const std::string& public_key,
    const std::filesystem::path& app_data_dir, const platform::Result<std::filesystem::path>& program,
    const ProgressSink& progress = {});

// Removes a delta in progress unless it belongs to `offer` (nullptr: there is no offer).
void forget_other_deltas(const std::filesystem::path& app_data_dir, const UpdateDescriptor* offer);

}  // namespace quorvel::update_flow
