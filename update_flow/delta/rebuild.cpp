#include "update_flow/delta/rebuild.hpp"

#include <zstd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_stream.hpp"

namespace quorvel::update_flow {
namespace {

struct DCtxDeleter {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

platform::Error refused(const std::string& why) {
  return platform::Error{"the delta cannot be applied: " + why};
}

}  // namespace

platform::Result<Rebuilt> rebuild_from_delta(const std::filesystem::path& base,
                                             const std::filesystem::path& delta,
                                             const std::filesystem::path& output,
                                             const RebuildLimits& limits) {
  // The old program file is read in place (a mapping on POSIX), never copied.
  auto mapped = platform::map_file_readonly(base);
  if (!mapped) return refused("the program file cannot be read: " + mapped.error().message);
  const auto reference = mapped.value()->bytes();
  std::ifstream in(delta, std::ios::binary);
  if (!in) return refused("the delta file cannot be read");

  std::unique_ptr<ZSTD_DCtx, DCtxDeleter> context(ZSTD_createDCtx());
  if (!context) return refused("no decoder");
  if (ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, limits.window_log_max)) ||
      ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), reference.data(), reference.size()))) {
    return refused("the decoder refused its settings");
  }

  auto opened = platform::open_output_file(output, 0);
  if (!opened) return refused(opened.error().message);
  auto& file = *opened.value();

  std::vector<char> input(ZSTD_DStreamInSize());
  std::vector<std::uint8_t> produced(ZSTD_DStreamOutSize());
  PackageHasher hasher;
  Rebuilt rebuilt;
  bool frame_done = false;
  while (true) {
    in.read(input.data(), static_cast<std::streamsize>(input.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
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
      if (sink.pos > limits.output - rebuilt.size) return refused("the output passes the package limit");
      if (sink.pos > 0) {
        const std::span<const std::uint8_t> piece(produced.data(), sink.pos);
        if (auto written = file.write(piece); !written) return refused(written.error().message);
        hasher.update(piece);
        rebuilt.size += sink.pos;
      }
      frame_done = result == 0;
      output_full = !frame_done && sink.pos == sink.size;
    }
  }
  if (in.bad()) return refused("the delta file cannot be read");
  if (!frame_done) return refused("the frame is cut short");
  if (auto synced = file.sync(); !synced) return refused(synced.error().message);
  rebuilt.digest = hasher.finish();
  return rebuilt;
}

}  // namespace quorvel::update_flow
