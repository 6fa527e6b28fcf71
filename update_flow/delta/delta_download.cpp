#include "update_flow/delta/delta_download.hpp"

#include <functional>
#include <memory>
#include <system_error>

#include "platform/file_stream.hpp"
#include "platform/files.hpp"
#include "update_flow/delta/program_hash.hpp"
#include "update_flow/download/resume.hpp"
#include "update_flow/download/staged_store.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;

void discard(const DownloadFiles& files) {
  (void)remove_or_set_aside(files.dir);
}

}  // namespace

DownloadFiles delta_files_in(const fs::path& app_data_dir) {
  const auto dir = app_data_dir / kDeltaDirName;
  return {dir, dir / kDeltaPartFileName, dir / kResumeRecordFileName};
}

bool deltas_apply_to(const PlatformTarget& target, std::string_view package_url) {
  if (target.target == "windows") {
    // Every Windows build is marked "msi" unless a setup program packaged it ("nsis"); what tells
    // the in-place program file from an MSI copy is the package it is offered.
    std::string_view path = package_url.substr(0, package_url.find_first_of("?#"));
    const bool msi_package = path.size() >= 4 && (path.substr(path.size() - 4) == ".msi" ||
                                                  path.substr(path.size() - 4) == ".MSI");
    return target.bundle_type != "nsis" && !msi_package;
  }
  // "unknown" is the plain program file; deb and rpm copies are the package manager's.
  return target.bundle_type == "unknown" || target.bundle_type == "appimage";
}

std::optional<DeltaOffer> delta_for(const UpdateDescriptor& offer, const fs::path& program,
                                    const fs::path& app_data_dir) {
  if (offer.deltas.empty() || !deltas_apply_to(offer.target, offer.download_url)) return std::nullopt;
  const auto hash = program_file_hash(program, app_data_dir);
  if (!hash) return std::nullopt;
  const auto hex = to_hex(*hash);
  for (const auto& delta : offer.deltas) {
    if (delta.from == hex) return delta;
  }
  return std::nullopt;
}

platform::Result<Package, Failure> download_delta(const UpdateDescriptor& offer, const DeltaOffer& delta,
                                                  platform::HttpClient& http, const std::string& public_key,
                                                  const fs::path& app_data_dir, const fs::path& program,
                                                  const ProgressSink& progress, const RebuildLimits& limits) {
  const auto files = delta_files_in(app_data_dir);
  // The delta is requested as the package would be (headers, proxy, time-out), from its own URL;
  // its resume record names that URL and the offered version.
  UpdateDescriptor request = offer;
  request.download_url = delta.url;
  request.signature = delta.signature;
  request.deltas.clear();
  ProgressPacer pacer(progress);
  // Not more than the manifest published: a longer body is not that delta.
  const auto fetched = fetch_resumable(request, http, files, pacer, std::min(delta.size, kPackageSizeLimit));
  if (!fetched) return fetched.error();

  const auto rebuilt_file = files.dir / kRebuiltFileName;
  const auto rebuilt = rebuild_from_delta(program, files.part, rebuilt_file, limits);
  if (!rebuilt) {
    discard(files);
    return Failure::other(rebuilt.error().message);
  }
  // The frame has done its work; only the rebuilt file stays, so that staging leaves the folder
  // empty.
  std::error_code ignored;
  fs::remove(files.part, ignored);

  std::unique_ptr<platform::MappedFile> mapping;
  const std::function<std::optional<ByteView>()> bytes = [&]() -> std::optional<ByteView> {
    if (!mapping) {
      auto mapped = platform::map_file_readonly(rebuilt_file);
      if (!mapped) return std::nullopt;
      mapping = std::move(mapped.value());
    }
    return mapping->bytes();
  };
  const auto verdict =
      verify_streamed_package(rebuilt.value().digest, bytes, delta.signature, public_key, offer.version);
  mapping.reset();
  if (!verdict.accepted()) {
    discard(files);
    return Failure::signature(describe(*verdict.refusal));
  }
  return Package{rebuilt_file, rebuilt.value().size, delta.signature};
}

DownloadOutcome download_preferring_delta(const UpdateDescriptor& offer, platform::HttpClient& http,
                                          const std::string& public_key, const fs::path& app_data_dir,
                                          const platform::Result<fs::path>& program,
                                          const ProgressSink& progress) {
  if (program) {
    if (const auto delta = delta_for(offer, program.value(), app_data_dir)) {
      auto through_delta =
          download_delta(offer, *delta, http, public_key, app_data_dir, program.value(), progress);
      if (through_delta) return through_delta;
      // Whatever went wrong, the whole package is the way to the same signed bytes. A delta cut
      // short stays for the next attempt unless the package arrives.
      auto whole = download_and_verify(offer, http, public_key, app_data_dir, progress);
      if (whole) discard(delta_files_in(app_data_dir));
      return whole;
    }
  }
  return download_and_verify(offer, http, public_key, app_data_dir, progress);
}

void forget_other_deltas(const fs::path& app_data_dir, const UpdateDescriptor* offer) {
  const auto files = delta_files_in(app_data_dir);
  std::error_code error;
  if (!fs::exists(fs::symlink_status(files.dir, error))) return;
  if (offer != nullptr) {
    if (const auto text = platform::read_text_file(files.record)) {
      if (const auto record = parse_resume_record(text.value());
          record && record->version == offer->version) {
        for (const auto& delta : offer->deltas) {
          if (delta.url == record->url) return;
        }
      }
    }
  }
  discard(files);
}

}  // namespace quorvel::update_flow
