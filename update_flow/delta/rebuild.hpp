// The rebuild of a new program file from a delta: one zstd frame decoded with the old program
// file as its reference prefix, written to a file as it is produced and hashed on the way. When
// the delta begins with the filter's header (formats/delta_filter.hpp), the old file is filtered
// before it serves as the reference and the filter is undone on the output. The decoder's window,
// the filter's held-back bytes and the output are bounded, so a hostile delta costs at most the
// named memory and writes at most the package limit before it is refused. The output is not
// trusted here: the caller verifies it like a downloaded package.
#pragma once

#include <cstdint>
#include <filesystem>

#include "formats/delta_window.hpp"
#include "platform/result.hpp"
#include "update_flow/download/staged_store.hpp"
#include "update_flow/verify/minisign.hpp"

namespace quorvel::update_flow {

struct RebuildLimits {
  std::uint64_t output = kPackageSizeLimit;
  int window_log_max = formats::kDeltaWindowLogMax;
};

struct Rebuilt {
  std::uint64_t size = 0;
  PackageDigest digest{};  // BLAKE2b-512 of the output, as a prehashed signature signs it
};

// Decodes the frame in `delta` with `base` as its reference into `output` (created afresh and
// forced to stable storage when complete). Refused: a filter header that read_delta_header
// refuses, that is cut short or longer than any, or whose regions lie outside `base` or past the
// output limit; a frame whose window passes the limit, a damaged or cut frame, anything after
// the one frame, output past the limit, an unreadable base, a write error. On refusal `output`
// may hold part of the bytes; the caller removes it.
[[nodiscard]] platform::Result<Rebuilt> rebuild_from_delta(const std::filesystem::path& base,
                                                           const std::filesystem::path& delta,
                                                           const std::filesystem::path& output,
                                                           const RebuildLimits& limits = {});

}  // namespace quorvel::update_flow
