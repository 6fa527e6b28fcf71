#include "update_flow/download/transfer.hpp"

#include <charconv>
#include <fstream>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "formats/content_range.hpp"
#include "platform/files.hpp"
#include "update_flow/download/staged_store.hpp"
#include "update_flow/state/http_requests.hpp"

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

using Validator = Transfer::Validator;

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

}  // namespace

Transfer::Transfer(const UpdateDescriptor& descriptor, platform::HttpClient& http, const DownloadFiles& files,
                   ProgressPacer& pacer, std::uint64_t limit)
    : descriptor_(descriptor), http_(http), files_(files), pacer_(pacer), limit_(limit) {}

Transfer::End Transfer::run(const std::optional<ResumeRecord>& from) {
  from_ = from;
  received_ = from ? from->bytes : 0;
  auto opened = platform::open_output_file(files_.part, received_);
  if (!opened) return End::StartAfresh;
  file_ = std::move(opened.value());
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

  if (stopped_) {
    switch (stopped_->why) {
      case Stop::Why::StartAfresh:
        file_.reset();
        return End::StartAfresh;
      case Stop::Why::RefusedStatus:
        return fail(Failure::network("download answered HTTP status " + stopped_->detail), false);
      case Stop::Why::RefusedRest:
        // Nothing of this answer was written: the bytes on disk are still those recorded.
        return fail(Failure::network("the download was answered with " + stopped_->detail), false);
      case Stop::Why::TooLarge:
        return fail(Failure::other("update package is too large"), true);
      case Stop::Why::WriteError:
        return fail(Failure::other(stopped_->detail), true);
      case Stop::Why::Overran:
        break;
    }
  }
  const bool overran = stopped_ && stopped_->why == Stop::Why::Overran;
  if (overran || (!result.failure && result.head && expected_end_ && received_ != *expected_end_)) {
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

Transfer::End Transfer::fail(Failure failure, bool discard_bytes) {
  file_.reset();  // closed before its folder may go
  if (discard_bytes) discard_download(files_);
  failure_ = std::move(failure);
  return End::Failed;
}

bool Transfer::stop(Stop::Why why, std::string detail) {
  if (!stopped_) stopped_ = Stop{why, std::move(detail)};
  return false;
}

bool Transfer::on_head(const platform::HttpResponseHead& head) {
  if (from_ && head.status == 206) {
    // The rest of the bytes recorded, of the same file.
    if (const auto answered = validator_of(head); answered && answered->value != from_->validator) {
      return stop(Stop::Why::StartAfresh);
    }
    auto rest = rest_of(head, received_, from_->total);
    if (auto* refusal = std::get_if<std::string>(&rest))
      return stop(Stop::Why::RefusedRest, std::move(*refusal));
    const auto& range = std::get<formats::ContentRange>(rest);
    total_ = range.total;
    expected_end_ = range.last + 1;
    validator_ = Validator{from_->validator_header, from_->validator};
  } else if (head.status >= 200 && head.status <= 299) {
    if (received_ > 0) {
      // The whole package instead of the rest (the file changed, or ranges are not served): the
      // file starts over through the handle already open.
      if (auto restarted = file_->restart(); !restarted) {
        return stop(Stop::Why::WriteError, restarted.error().message);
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
    return stop(Stop::Why::StartAfresh);
  } else {
    return stop(Stop::Why::RefusedStatus, std::to_string(head.status));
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

bool Transfer::on_chunk(std::span<const std::uint8_t> chunk) {
  // Never more than the limit: the transfer stops as soon as it is passed.
  if (chunk.size() > limit_ - received_) return stop(Stop::Why::TooLarge);
  // Nor more than the answer announced: bytes past it belong to no known offset of the package.
  if (expected_end_ && chunk.size() > *expected_end_ - received_) return stop(Stop::Why::Overran);
  if (auto written = file_->write(chunk); !written)
    return stop(Stop::Why::WriteError, written.error().message);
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
bool Transfer::checkpoint() {
  if (!file_ || !file_->sync()) return false;
  checkpointed_at_ = Clock::now();
  checkpointed_bytes_ = received_;
  return write_record();
}

bool Transfer::write_record() {
  ResumeRecord record{descriptor_.download_url, descriptor_.version, validator_->header, validator_->value};
  record.bytes = received_;
  record.total = total_;
  const auto text = serialize_resume_record(record);
  return platform::replace_file(files_.record, bytes_of(text)).ok();
}

}  // namespace quorvel::update_flow
