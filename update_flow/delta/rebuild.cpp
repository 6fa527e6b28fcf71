/*
 * Decodes one zstd frame against an old file and streams the result to disk. read_header first
 * takes an optional filter header off the delta and leaves the stream at the frame; whether there
 * was one decides if the old file is mapped read-only or through a private mapping that the filter
 * rewrites. Decoded bytes then pass through one chain: the decoder's buffer, DeltaUnfilter, and
 * the keep callback that writes, hashes and counts them. The digest is taken only once the frame
 * has ended, the unfilter is flushed and the file is synced.
 */
#include "update_flow/delta/rebuild.hpp"

#include <zstd.h>

#include <array>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "formats/delta_filter.hpp"
#include "platform/file_stream.hpp"

namespace quorvel::update_flow {
namespace {

struct DCtxDeleter {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

platform::Error refused(const std::string& why) {
  return platform::Error{"the delta cannot be applied: " + why};
}

// The filter's header when the delta begins with one; none for a plain frame (the stream is then
// back at its start). Refused: a header this program does not know or that does not fit the
// files.
platform::Result<std::optional<formats::DeltaHeader>> read_header(std::ifstream& in) {
  std::array<std::uint8_t, formats::kDeltaHeaderHead> head{};
  in.read(reinterpret_cast<char*>(head.data()), head.size());
  // A delta shorter than the fixed head leaves gcount below the array's size, so only the bytes
  // really read are offered for recognition.
  const auto payload_length = formats::delta_header_payload_length(
      std::span<const std::uint8_t>(head.data(), static_cast<std::size_t>(in.gcount())));
  if (!payload_length) {
    // A short read sets failbit, and a seek does nothing while that stands, so the state is
    // cleared first.
    in.clear();
    in.seekg(0);
    if (!in) return refused("the delta file cannot be read");
    return std::optional<formats::DeltaHeader>();
  }
  const std::uint32_t length = *payload_length;
  // The length is the delta's own claim and is bounded before a vector of that size is allocated.
  if (length > formats::kDeltaMaxHeaderPayload) return refused("the delta's header is too long");
  std::vector<std::uint8_t> payload(length);
  in.read(reinterpret_cast<char*>(payload.data()), length);
  if (static_cast<std::size_t>(in.gcount()) != length) return refused("the delta's header is cut short");
  auto header = formats::read_delta_header(payload);
  if (!header.header) return refused(header.refusal);
  return std::optional<formats::DeltaHeader>(std::move(*header.header));
}

// Subtracting instead of adding offset and length leaves no sum that could overflow, and the first
// test keeps the difference from going below zero. With size 100 and offset 90, length 10 passes
// and 11 does not.
bool within(const std::vector<formats::FilterRegion>& regions, std::uint64_t size) {
  for (const auto& region : regions) {
    if (region.offset > size || region.length > size - region.offset) return false;
  }
  return true;
}

}  // namespace

platform::Result<Rebuilt> rebuild_from_delta(const std::filesystem::path& base,
                                             const std::filesystem::path& delta,
                                             const std::filesystem::path& output,
                                             const RebuildLimits& limits) {
  std::ifstream in(delta, std::ios::binary);
  if (!in) return refused("the delta file cannot be read");
  auto header = read_header(in);
  if (!header) return header.error();
  const auto& filter = header.value();

  // The old program file is read in place (a mapping on POSIX), never copied; filtered, through a
  // copy-on-write mapping, where only the pages the filter changes take memory of their own.
  std::unique_ptr<platform::MappedFile> mapping;
  // The decoder keeps a pointer to the reference, not a copy, so the mapping behind it must
  // outlive the decoding; both owners are declared before the context and so are destroyed after
  // it.
  std::unique_ptr<platform::PrivateFileCopy> copy;
  std::span<const std::uint8_t> reference;
  if (!filter) {
    auto mapped = platform::map_file_readonly(base);
    if (!mapped) return refused("the program file cannot be read: " + mapped.error().message);
    mapping = std::move(mapped.value());
    reference = mapping->bytes();
  } else {
    auto mapped = platform::map_file_private(base);
    if (!mapped) return refused("the program file cannot be read: " + mapped.error().message);
    copy = std::move(mapped.value());
    // Both checks come before the filter rewrites the mapped bytes. The new regions are measured
    // against the output limit, since the real output size is not known yet.
    if (!within(filter->old_regions, copy->bytes().size()))
      return refused("the delta's header names regions outside the program file");
    if (!within(filter->new_regions, limits.output))
      return refused("the delta's header names regions past the package limit");
    formats::filter_to_absolute(copy->bytes(), filter->old_regions);
    reference = copy->bytes();
  }

  std::unique_ptr<ZSTD_DCtx, DCtxDeleter> context(ZSTD_createDCtx());
  if (!context) return refused("no decoder");
  // Both settings must be made before the first decompress call. A frame that asks for a larger
  // window fails in the loop below, not here.
  if (ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, limits.window_log_max)) ||
      ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), reference.data(), reference.size()))) {
    return refused("the decoder refused its settings");
  }

  // Opened only after the header, the base and the decoder were accepted, so a refusal before this
  // point has not touched the output path.
  auto opened = platform::open_output_file(output, 0);
  if (!opened) return refused(opened.error().message);
  auto& file = *opened.value();

  std::vector<char> input(ZSTD_DStreamInSize());
  std::vector<std::uint8_t> produced(ZSTD_DStreamOutSize());
  PackageHasher hasher;
  Rebuilt rebuilt;
  std::string write_error;
  // Hash and size advance only after a successful write. The bool result has no room for a reason,
  // so the message is left in write_error for the refusals below.
  const auto keep = [&](std::span<const std::uint8_t> piece) {
    if (auto written = file.write(piece); !written) {
      write_error = written.error().message;
      return false;
    }
    hasher.update(piece);
    rebuilt.size += piece.size();
    return true;
  };
  // An empty region list stands for an unfiltered delta, so both kinds take the same path.
  formats::DeltaUnfilter unfilter(filter ? filter->new_regions : std::vector<formats::FilterRegion>{}, keep);
  std::uint64_t decoded = 0;
  bool frame_done = false;
  while (true) {
    in.read(input.data(), static_cast<std::streamsize>(input.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    // A device error can end the loop here just as the end of the file does; in.bad() below tells
    // them apart.
    if (got == 0) break;
    ZSTD_inBuffer source{input.data(), got, 0};
    // Until the input is used up and the decoder holds nothing back (a full output buffer means
    // it may).
    bool output_full = false;
    while (source.pos < source.size || output_full) {
      // One frame only: the reference prefix applies to the first frame alone.
      if (frame_done) return refused("data after the frame");
      ZSTD_outBuffer sink{produced.data(), produced.size(), 0};
      const std::size_t result = ZSTD_decompressStream(context.get(), &sink, &source);
      if (ZSTD_isError(result)) return refused(ZSTD_getErrorName(result));
      // Decoded never exceeds the limit, so the subtraction cannot wrap: with a limit of 100 and
      // 90 decoded, a piece of 10 passes and 11 is refused before any of it is written.
      if (sink.pos > limits.output - decoded) return refused("the output passes the package limit");
      decoded += sink.pos;
      if (sink.pos > 0 && !unfilter.write(std::span<const std::uint8_t>(produced.data(), sink.pos)))
        return refused(write_error);
      // Zero means the frame is fully decoded and flushed; a positive result is only a hint for
      // the next input size.
      frame_done = result == 0;
      // A frame whose last bytes exactly fill the buffer must not ask for another round, which
      // would be refused as data after the frame.
      output_full = !frame_done && sink.pos == sink.size;
    }
  }
  if (in.bad()) return refused("the delta file cannot be read");
  // The flag starts false, so a delta with no bytes left for a frame ends here too.
  if (!frame_done) return refused("the frame is cut short");
  // Held-back bytes still go through keep here, so this must come before the sync and the digest,
  // and a write can still fail.
  if (!unfilter.finish()) return refused(write_error);
  if (auto synced = file.sync(); !synced) return refused(synced.error().message);
  rebuilt.digest = hasher.finish();
  return rebuilt;
}

}  // namespace quorvel::update_flow
