// One request for an offered package, whole or from where an interrupted one stopped: the body is
// written to the download file as it arrives and hashed on the way, the resume record is kept in
// step with what is on stable storage, and an answer that cannot continue the bytes on disk is
// told apart from one that failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/file_stream.hpp"
#include "platform/http.hpp"
#include "update_flow/check/update_descriptor.hpp"
#include "update_flow/download/download.hpp"
#include "update_flow/download/progress.hpp"
#include "update_flow/download/resume.hpp"
#include "update_flow/download/staged_store.hpp"
#include "update_flow/state/failure.hpp"
#include "update_flow/verify/minisign.hpp"

namespace quorvel::update_flow {

class Transfer {
 public:
  enum class End {
    Complete,     // every byte is in the download file, forced to stable storage
    StartAfresh,  // the answer cannot continue the bytes on disk: a whole download follows
    Failed,       // see failure(); the bytes stay for the next attempt when they can be resumed
  };

  // `limit`: the most bytes the file may hold; a body that passes it stops the transfer.
  Transfer(const UpdateDescriptor& descriptor, platform::HttpClient& http, const DownloadFiles& files,
           ProgressPacer& pacer, std::uint64_t limit = kPackageSizeLimit);

  // One request, resuming `from` when given.
  [[nodiscard]] End run(const std::optional<ResumeRecord>& from);

  // After End::Complete: the file's length and the digest of all its bytes.
  [[nodiscard]] std::uint64_t size() const { return received_; }
  [[nodiscard]] PackageDigest digest() { return hasher_.finish(); }
  // After End::Failed.
  [[nodiscard]] const Failure& failure() const { return failure_; }

  struct Validator {
    std::string header;  // "ETag" or "Last-Modified"
    std::string value;
  };

 private:
  // Why the body handler stopped the transfer; the first reason wins.
  struct Stop {
    enum class Why {
      StartAfresh,    // another file (validator, 416) or a whole answer that cannot be restarted
      RefusedStatus,  // a status that is not an answer for the package
      RefusedRest,    // a 206 that does not continue the bytes held
      TooLarge,       // past the limit (the store's, or a delta's published size)
      Overran,        // more body than the answer announced
      WriteError,     // the download file could not be written
    };
    Why why;
    std::string detail;
  };

  End fail(Failure failure, bool discard_bytes);
  bool stop(Stop::Why why, std::string detail = {});
  bool on_head(const platform::HttpResponseHead& head);
  bool on_chunk(std::span<const std::uint8_t> chunk);
  bool checkpoint();
  bool write_record();
  [[nodiscard]] DownloadProgress progress() const { return {descriptor_.version, received_, total_}; }

  const UpdateDescriptor& descriptor_;
  platform::HttpClient& http_;
  const DownloadFiles& files_;
  ProgressPacer& pacer_;
  std::uint64_t limit_;

  std::optional<ResumeRecord> from_;
  std::unique_ptr<platform::OutputFile> file_;
  PackageHasher hasher_;
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> total_;
  // Where the answer's body must end: the end of a 206's range, or a 200's Content-Length.
  std::optional<std::uint64_t> expected_end_;
  std::optional<Validator> validator_;
  std::chrono::steady_clock::time_point checkpointed_at_{};
  std::uint64_t checkpointed_bytes_ = 0;
  bool answered_ = false;
  std::optional<Stop> stopped_;
  Failure failure_;
};

}  // namespace quorvel::update_flow
