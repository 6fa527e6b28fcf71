// The download of an offered package: one GET whose body is written to a file beside the staged
// store as it arrives and hashed on the way, so that memory stays bounded whatever the package's
// size. An interrupted download keeps its bytes and what identifies them, and the next download
// of the same offer asks only for the rest. Only a package whose whole file verifies is handed on
// for staging.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/http.hpp"
#include "platform/result.hpp"
#include "update_flow/check/update_descriptor.hpp"
#include "update_flow/download/progress.hpp"
#include "update_flow/download/resume.hpp"
#include "update_flow/state/failure.hpp"
#include "update_flow/state/pending_update.hpp"
#include "update_flow/verify/minisign.hpp"

namespace quorvel::update_flow {

// The folder of a download in progress, beside the staged store ("pending-update") in the
// application data directory. The start-up installation never looks at it, so a download in
// progress is never taken for a staged package.
inline constexpr std::string_view kDownloadDirName = "pending-update.download";
inline constexpr std::string_view kDownloadPartFileName = "package.part";
inline constexpr std::string_view kResumeRecordFileName = "resume.json";

// The verified package, or why there is none.
using DownloadOutcome = platform::Result<Package, Failure>;

[[nodiscard]] std::filesystem::path download_dir_in(const std::filesystem::path& app_data_dir);

// The download folder of a data folder, its bytes so far and their resume record.
struct DownloadFiles {
  std::filesystem::path dir;
  std::filesystem::path part;
  std::filesystem::path record;
};
[[nodiscard]] DownloadFiles download_files_in(const std::filesystem::path& app_data_dir);

// Removes the download folder; one that cannot be removed is set aside.
void discard_download(const DownloadFiles& files);

// The request: the descriptor's URL and extra headers, "Accept: application/octet-stream" unless
// those hold an Accept header, and the updater's User-Agent.
[[nodiscard]] platform::HttpRequest package_request(const UpdateDescriptor& descriptor);

// Downloads the package of `descriptor` into the download folder of `app_data_dir`, resuming the
// bytes an earlier interrupted download of the same offer left there, and verifies the whole file
// with `public_key` for the descriptor's version. The result names the verified file.
//
// Any 2xx answer's body is the package (a 206 only as the rest of a resumed one); another status
// is a network failure naming the status. A 206 continues the bytes on disk only when its
// Content-Range starts where they end, ends one byte before a known total, and that total is the
// one recorded with them (when one was); its body must then fill the range exactly, as any body
// must fill its Content-Length. Anything else is a cut transfer: a network failure that keeps the
// bytes on disk when a validator identifies them, and is never verified. (A 206 naming another
// validator, a 416 and a 200 mean another file or no ranges: the download starts from byte 0.) HTTP-client
// failures are classed as the check classes them. A package that does not verify is a signature failure and
// its bytes are removed; so are the bytes of a package that grows past the store's limit (the transfer stops
// there). Progress goes to `progress` at most about ten times a second, and once more when the transfer ends.
[[nodiscard]] DownloadOutcome download_and_verify(const UpdateDescriptor& descriptor,
                                                  platform::HttpClient& http, const std::string& public_key,
                                                  const std::filesystem::path& app_data_dir,
                                                  const ProgressSink& progress = {});

// A file fetched whole into `files.part`: its length and the digest of its bytes.
struct Fetched {
  std::uint64_t size = 0;
  PackageDigest digest{};
};

// The transfer part of download_and_verify, for any file an offer names (the package, or a
// delta through a descriptor naming its URL): resumes what an interrupted fetch of the same URL
// and version left in `files`, follows a resumed answer that cannot continue it with one whole
// request, and stops past `limit` bytes. Complete means on stable storage; nothing is verified.
// On failure the bytes stay when they can be resumed.
[[nodiscard]] platform::Result<Fetched, Failure> fetch_resumable(const UpdateDescriptor& descriptor,
                                                                 platform::HttpClient& http,
                                                                 const DownloadFiles& files,
                                                                 ProgressPacer& pacer, std::uint64_t limit);

// Removes an interrupted download unless it belongs to `offer` (nullptr: there is no offer).
void forget_other_downloads(const std::filesystem::path& app_data_dir, const UpdateDescriptor* offer);

}  // namespace quorvel::update_flow
