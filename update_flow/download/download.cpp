#include "update_flow/download/download.hpp"

#include <functional>
#include <memory>
#include <system_error>

#include "platform/file_stream.hpp"
#include "platform/files.hpp"
#include "update_flow/download/staged_store.hpp"
#include "update_flow/download/transfer.hpp"
#include "update_flow/state/http_requests.hpp"
#include "update_flow/verify/minisign.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;

std::optional<ResumeRecord> read_record(const DownloadFiles& files) {
  const auto text = platform::read_text_file(files.record);
  if (!text) return std::nullopt;
  return parse_resume_record(text.value());
}

// The interrupted download of this offer, when its recorded bytes are all there.
std::optional<ResumeRecord> resumable_for(const DownloadFiles& files, const UpdateDescriptor& descriptor,
                                          std::uint64_t limit) {
  auto record = read_record(files);
  if (!record || record->url != descriptor.download_url || record->version != descriptor.version ||
      record->bytes == 0 || record->bytes > limit) {
    return std::nullopt;
  }
  std::error_code error;
  const auto size = fs::file_size(files.part, error);
  if (error || size < record->bytes) return std::nullopt;
  return record;
}

}  // namespace

fs::path download_dir_in(const fs::path& app_data_dir) {
  return app_data_dir / kDownloadDirName;
}

DownloadFiles download_files_in(const fs::path& app_data_dir) {
  const auto dir = download_dir_in(app_data_dir);
  return {dir, dir / kDownloadPartFileName, dir / kResumeRecordFileName};
}

// A folder that cannot be removed (an older build's root run left it) is set aside, so that the
// next download starts afresh instead of failing for ever.
void discard_download(const DownloadFiles& files) {
  (void)remove_or_set_aside(files.dir);
}

platform::HttpRequest package_request(const UpdateDescriptor& descriptor) {
  platform::HttpRequest request;
  request.url = descriptor.download_url;
  request.headers = descriptor.request.headers;
  if (platform::find_header(request.headers, "Accept") == nullptr) {
    request.headers.emplace_back("Accept", "application/octet-stream");
  }
  request.headers.emplace_back("User-Agent", updater_user_agent());
  request.timeout = descriptor.request.timeout;
  request.proxy = descriptor.request.proxy;
  return request;
}

platform::Result<Fetched, Failure> fetch_resumable(const UpdateDescriptor& descriptor,
                                                   platform::HttpClient& http, const DownloadFiles& files,
                                                   ProgressPacer& pacer, std::uint64_t limit) {
  auto from = resumable_for(files, descriptor, limit);
  if (!from) discard_download(files);
  std::error_code error;
  fs::create_directories(files.dir, error);
  if (error) return Failure::other("cannot create " + files.dir.string() + ": " + error.message());

  // A resumed attempt whose answer cannot continue the bytes on disk is followed by one whole one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Transfer transfer(descriptor, http, files, pacer, limit);
    const auto end = transfer.run(from);
    if (end == Transfer::End::StartAfresh) {
      discard_download(files);
      fs::create_directories(files.dir, error);
      if (!from || error) break;
      from.reset();
      continue;
    }
    if (end == Transfer::End::Failed) return transfer.failure();
    // Complete and on stable storage. The record goes: a finished file is verified now, not
    // resumed.
    std::error_code ignored;
    fs::remove(files.record, ignored);
    return Fetched{transfer.size(), transfer.digest()};
  }
  discard_download(files);
  return Failure::other("the download could not be started");
}

DownloadOutcome download_and_verify(const UpdateDescriptor& descriptor, platform::HttpClient& http,
                                    const std::string& public_key, const fs::path& app_data_dir,
                                    const ProgressSink& progress) {
  const auto files = download_files_in(app_data_dir);
  ProgressPacer pacer(progress);
  const auto fetched = fetch_resumable(descriptor, http, files, pacer, kPackageSizeLimit);
  if (!fetched) return fetched.error();

  // One pass over the bytes with the offered version: the same outcome as verifying without
  // the version and then again with it. The older signature form reads the file through a
  // mapping; the prehashed one needs only the digest taken as the bytes arrived.
  std::unique_ptr<platform::MappedFile> mapping;
  const std::function<std::optional<ByteView>()> bytes = [&]() -> std::optional<ByteView> {
    if (!mapping) {
      auto mapped = platform::map_file_readonly(files.part);
      if (!mapped) return std::nullopt;
      mapping = std::move(mapped.value());
    }
    return mapping->bytes();
  };
  const auto verdict = verify_streamed_package(fetched.value().digest, bytes, descriptor.signature,
                                               public_key, descriptor.version);
  mapping.reset();
  if (!verdict.accepted()) {
    discard_download(files);
    return Failure::signature(describe(*verdict.refusal));
  }
  return Package{files.part, fetched.value().size};
}

void forget_other_downloads(const fs::path& app_data_dir, const UpdateDescriptor* offer) {
  const auto files = download_files_in(app_data_dir);
  std::error_code error;
  if (!fs::exists(fs::symlink_status(files.dir, error))) return;
  const auto record = read_record(files);
  if (offer != nullptr && record && record->url == offer->download_url && record->version == offer->version)
    return;
  discard_download(files);
}

}  // namespace quorvel::update_flow
