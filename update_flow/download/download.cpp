#include "update_flow/download/download.hpp"

#include <charconv>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <system_error>
#include <variant>
#include <vector>

#include "formats/content_range.hpp"
#include "platform/file_stream.hpp"
#include "platform/files.hpp"
#include "update_flow/download/staged_store.hpp"
#include "update_flow/state/http_requests.hpp"
#include "update_flow/verify/minisign.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How often the bytes so far are forced to stable storage and recorded: what a killed process or
// a power loss can cost a resumed download at most.
constexpr std::uint64_t kCheckpointBytes = std::uint64_t{64} << 20;
constexpr auto kCheckpointInterval = std::chrono::seconds(1);

std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t value = 0;
  const auto* end = text.data() + text.size();
  if (text.empty() || std::from_chars(text.data(), end, value).ptr != end) return std::nullopt;
  return value;
}

struct Validator {
  std::string header;
  std::string value;
};

// A weak ETag cannot be used for a range (If-Range compares strongly), so only a strong one or a
// Last-Modified date identifies the bytes.
std::optional<Validator> validator_of(const platform::HttpResponseHead& head) {
  if (const auto* etag = platform::find_header(head.headers, "ETag");
      etag != nullptr && !etag->empty() && etag->rfind("W/", 0) != 0) {
    return Validator{"ETag", *etag};
  }
  if (const auto* modified = platform::find_header(head.headers, "Last-Modified");
      modified != nullptr && !modified->empty()) {
    return Validator{"Last-Modified", *modified};
  }
  return std::nullopt;
}

// The range of a 206 answer to "Range: bytes=HELD-" when it continues the bytes held, otherwise
// why it does not. It continues them when its range starts at HELD and runs to the last byte of a
// known total, that total is the one recorded with the bytes (when one was), and a Content-Length,
// if sent, counts the range. The validator is compared by the caller: a different one means
// another file, not a faulty answer.
std::variant<formats::ContentRange, std::string> rest_of(const platform::HttpResponseHead& head,
                                                         std::uint64_t held,
                                                         std::optional<std::uint64_t> recorded_total) {
  const auto* text = platform::find_header(head.headers, "Content-Range");
  if (text == nullptr) return std::string("a partial answer without Content-Range");
  const auto range = formats::parse_content_range(*text);
  if (!range) return "an unreadable Content-Range: " + *text;
  if (range->first != held)
    return "a Content-Range that starts at byte " + std::to_string(range->first) + ", not " +
           std::to_string(held);
  if (!range->total) return "a Content-Range without the whole length: " + *text;
  if (range->last + 1 != *range->total) return "a Content-Range that ends before the whole length: " + *text;
  if (recorded_total && *range->total != *recorded_total) {
    return "a whole length of " + std::to_string(*range->total) + " bytes where the first answer named " +
           std::to_string(*recorded_total);
  }
  if (const auto* length = platform::find_header(head.headers, "Content-Length")) {
    if (parse_count(*length) != range->length())
      return "a Content-Length of " + *length + " for a range of " + std::to_string(range->length()) +
             " bytes";
  }
  return *range;
}

struct DownloadFiles {
  fs::path dir;
  fs::path part;
  fs::path record;
};

DownloadFiles files_in(const fs::path& app_data_dir) {
  const auto dir = download_dir_in(app_data_dir);
  return {dir, dir / kDownloadPartFileName, dir / kResumeRecordFileName};
}

// A folder that cannot be removed (an older build's root run left it) is set aside, so that the
// next download starts afresh instead of failing for ever.
void discard(const DownloadFiles& files) {
  (void)remove_or_set_aside(files.dir);
}

std::optional<ResumeRecord> read_record(const DownloadFiles& files) {
  const auto text = platform::read_text_file(files.record);
  if (!text) return std::nullopt;
  return parse_resume_record(text.value());
}

// The interrupted download of this offer, when its recorded bytes are all there.
std::optional<ResumeRecord> resumable_for(const DownloadFiles& files, const UpdateDescriptor& descriptor) {
  auto record = read_record(files);
  if (!record || record->url != descriptor.download_url || record->version != descriptor.version ||
      record->bytes == 0 || record->bytes > kPackageSizeLimit) {
    return std::nullopt;
  }
  std::error_code error;
  const auto size = fs::file_size(files.part, error);
  if (error || size < record->bytes) return std::nullopt;
  return record;
}

// The digest of a resumed download starts over the bytes already on disk.
bool hash_existing(const fs::path& part, std::uint64_t count, PackageHasher& hasher) {
  std::ifstream in(part, std::ios::binary);
  if (!in) return false;
  std::vector<char> buffer(std::size_t{1} << 20);
  while (count > 0) {
    const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(count, buffer.size()));
    in.read(buffer.data(), want);
    if (in.gcount() != want) return false;
    hasher.update(
        ByteView(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(want)));
    count -= static_cast<std::uint64_t>(want);
  }
  return true;
}

// One request for the package, whole or from where an interrupted one stopped.
class Transfer {
 public:
  enum class End { Complete, StartAfresh, Failed };

  Transfer(const UpdateDescriptor& descriptor, platform::HttpClient& http, const DownloadFiles& files,
           ProgressPacer& pacer)
      : descriptor_(descriptor), http_(http), files_(files), pacer_(pacer) {}

  End run(const std::optional<ResumeRecord>& from) {
    from_ = from;
    received_ = from ? from->bytes : 0;
    if (auto opened = open(received_); !opened) return End::StartAfresh;
    if (received_ > 0 && !hash_existing(files_.part, received_, hasher_)) {
      file_.reset();
      return End::StartAfresh;
    }

    auto request = package_request(descriptor_);
    if (from) {
      request.headers.emplace_back("Range", "bytes=" + std::to_string(from->bytes) + "-");
      request.headers.emplace_back("If-Range", from->validator);
    }
    platform::HttpBodyHandler handler;
    handler.on_head = [this](const platform::HttpResponseHead& head) { return on_head(head); };
    handler.on_chunk = [this](std::span<const std::uint8_t> chunk) { return on_chunk(chunk); };
    const auto result = http_.get(request, handler);
    if (answered_) pacer_.finish(progress());

    if (start_afresh_) {
      file_.reset();
      return End::StartAfresh;
    }
    if (refused_status_ != 0) {
      return fail(Failure::network("download answered HTTP status " + std::to_string(refused_status_)),
                  false);
    }
    if (refused_rest_) {
      // Nothing of this answer was written: the bytes on disk are still those recorded.
      return fail(Failure::network("the download was answered with " + *refused_rest_), false);
    }
    if (too_large_) return fail(Failure::other("update package is too large"), true);
    if (write_error_) return fail(Failure::other(*write_error_), true);
    if (overran_ || (!result.failure && result.head && expected_end_ && received_ != *expected_end_)) {
      // A body that does not fill what its answer announced is a cut transfer even when the HTTP
      // client saw a clean end (a connection closed early, a server that miscounts): it is never
      // verified as a whole package, and what arrived stays for the next attempt.
      const bool keep = validator_ && checkpoint();
      return fail(Failure::network("the download ended at byte " + std::to_string(received_) + " of " +
                                   std::to_string(*expected_end_)),
                  !keep);
    }
    if (result.failure || !result.head) {
      // Cut short: what arrived stays for the next attempt when the server named a validator.
      const bool keep = validator_ && checkpoint();
      return fail(
          result.failure ? failure_from_http(*result.failure) : Failure::other("no answer to the download"),
          !keep);
    }
    if (auto synced = file_->sync(); !synced) return fail(Failure::other(synced.error().message), true);
    file_.reset();
    return End::Complete;
  }

  // After End::Complete: the file, forced to stable storage, and the digest of all its bytes.
  [[nodiscard]] std::uint64_t size() const { return received_; }
  [[nodiscard]] PackageDigest digest() { return hasher_.finish(); }
  [[nodiscard]] const Failure& failure() const { return failure_; }

 private:
  End fail(Failure failure, bool discard_bytes) {
    file_.reset();  // closed before its folder may go
    if (discard_bytes) discard(files_);
    failure_ = std::move(failure);
    return End::Failed;
  }

  bool open(std::uint64_t keep) {
    auto opened = platform::open_output_file(files_.part, keep);
    if (!opened) return false;
    file_ = std::move(opened.value());
    return true;
  }

  DownloadProgress progress() const { return {descriptor_.version, received_, total_}; }

  bool on_head(const platform::HttpResponseHead& head) {
    if (from_ && head.status == 206) {
      // The rest of the bytes recorded, of the same file.
      if (const auto answered = validator_of(head); answered && answered->value != from_->validator) {
        start_afresh_ = true;
        return false;
      }
      auto rest = rest_of(head, received_, from_->total);
      if (auto* refusal = std::get_if<std::string>(&rest)) {
        refused_rest_ = std::move(*refusal);
        return false;
      }
      const auto& range = std::get<formats::ContentRange>(rest);
      total_ = range.total;
      expected_end_ = range.last + 1;
      validator_ = Validator{from_->validator_header, from_->validator};
    } else if (head.status >= 200 && head.status <= 299) {
      if (received_ > 0) {
        // The whole package instead of the rest (the file changed, or ranges are not served): the
        // file starts over through the handle already open.
        if (auto restarted = file_->restart(); !restarted) {
          write_error_ = restarted.error().message;
          return false;
        }
        hasher_ = PackageHasher();
        received_ = 0;
      }
      total_.reset();
      if (const auto* length = platform::find_header(head.headers, "Content-Length"))
        total_ = parse_count(*length);
      expected_end_ = total_;
      validator_ = validator_of(head);
    } else if (from_ && head.status == 416) {
      start_afresh_ = true;
      return false;
    } else {
      refused_status_ = head.status;
      return false;
    }
    answered_ = true;
    if (validator_) {
      (void)write_record();
    } else {
      std::error_code ignored;
      fs::remove(files_.record, ignored);
    }
    checkpointed_at_ = Clock::now();
    checkpointed_bytes_ = received_;
    pacer_.report(progress());
    return true;
  }

  bool on_chunk(std::span<const std::uint8_t> chunk) {
    // Never more than the store takes: the transfer stops as soon as the limit is passed.
    if (chunk.size() > kPackageSizeLimit - received_) {
      too_large_ = true;
      return false;
    }
    // Nor more than the answer announced: bytes past it belong to no known offset of the package.
    if (expected_end_ && chunk.size() > *expected_end_ - received_) {
      overran_ = true;
      return false;
    }
    if (auto written = file_->write(chunk); !written) {
      write_error_ = written.error().message;
      return false;
    }
    hasher_.update(chunk);
    received_ += chunk.size();
    if (validator_ && (received_ - checkpointed_bytes_ >= kCheckpointBytes ||
                       Clock::now() - checkpointed_at_ >= kCheckpointInterval)) {
      (void)checkpoint();
    }
    pacer_.report(progress());
    return true;
  }

  // The record never claims more than is on stable storage.
  bool checkpoint() {
    if (!file_ || !file_->sync()) return false;
    checkpointed_at_ = Clock::now();
    checkpointed_bytes_ = received_;
    return write_record();
  }

  bool write_record() {
    ResumeRecord record{descriptor_.download_url, descriptor_.version, validator_->header, validator_->value};
    record.bytes = received_;
    record.total = total_;
    const auto text = serialize_resume_record(record);
    return platform::replace_file(files_.record, bytes_of(text)).ok();
  }

  const UpdateDescriptor& descriptor_;
  platform::HttpClient& http_;
  const DownloadFiles& files_;
  ProgressPacer& pacer_;

  std::optional<ResumeRecord> from_;
  std::unique_ptr<platform::OutputFile> file_;
  PackageHasher hasher_;
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> total_;
  // Where the answer's body must end: the end of a 206's range, or a 200's Content-Length.
  std::optional<std::uint64_t> expected_end_;
  std::optional<Validator> validator_;
  Clock::time_point checkpointed_at_{};
  std::uint64_t checkpointed_bytes_ = 0;
  bool answered_ = false;
  bool start_afresh_ = false;
  bool too_large_ = false;
  bool overran_ = false;
  int refused_status_ = 0;
  std::optional<std::string> refused_rest_;
  std::optional<std::string> write_error_;
  Failure failure_;
};

}  // namespace

fs::path download_dir_in(const fs::path& app_data_dir) {
  return app_data_dir / kDownloadDirName;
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

DownloadOutcome download_and_verify(const UpdateDescriptor& descriptor, platform::HttpClient& http,
                                    const std::string& public_key, const fs::path& app_data_dir,
                                    const ProgressSink& progress) {
  const auto files = files_in(app_data_dir);
  auto from = resumable_for(files, descriptor);
  if (!from) discard(files);
  std::error_code error;
  fs::create_directories(files.dir, error);
  if (error) return Failure::other("cannot create " + files.dir.string() + ": " + error.message());

  ProgressPacer pacer(progress);
  // A resumed attempt whose answer cannot continue the bytes on disk is followed by one whole one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Transfer transfer(descriptor, http, files, pacer);
    const auto end = transfer.run(from);
    if (end == Transfer::End::StartAfresh) {
      discard(files);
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
    const auto verdict = verify_streamed_package(transfer.digest(), bytes, descriptor.signature, public_key,
                                                 descriptor.version);
    mapping.reset();
    if (!verdict.accepted()) {
      discard(files);
      return Failure::signature(describe(*verdict.refusal));
    }
    return Package{files.part, transfer.size()};
  }
  discard(files);
  return Failure::other("the download could not be started");
}

void forget_other_downloads(const fs::path& app_data_dir, const UpdateDescriptor* offer) {
  const auto files = files_in(app_data_dir);
  std::error_code error;
  if (!fs::exists(fs::symlink_status(files.dir, error))) return;
  const auto record = read_record(files);
  if (offer != nullptr && record && record->url == offer->download_url && record->version == offer->version)
    return;
  discard(files);
}

}  // namespace quorvel::update_flow
