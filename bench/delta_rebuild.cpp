// bench_delta_rebuild BASE DELTA OUT: one rebuild of OUT from DELTA with BASE as its reference,
// as the update flow runs it (filter undone, bounded window, streamed output, hashed on the way).
// Prints the seconds it took and the bytes written; bench/delta_sizes.sh times it with
// /usr/bin/time beside `zstd -d --patch-from` for the peak memory.
//
// bench_delta_rebuild --filtered-base BASE DELTA OUT: writes BASE as the filter in DELTA's header
// makes it (BASE itself for a plain frame): the reference `zstd -d --patch-from` needs for the
// same frame, so that the comparison leaves out only the filter's work.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/delta_filter.hpp"
#include "update_flow/delta/rebuild.hpp"

namespace {

std::vector<std::uint8_t> read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int filtered_base(const char* base, const char* delta, const char* out) {
  auto bytes = read_all(base);
  const auto frame = read_all(delta);
  using quorvel::formats::kDeltaHeaderHead;
  if (const auto length = quorvel::formats::delta_header_payload_length(frame)) {
    if (frame.size() - kDeltaHeaderHead < *length) return 1;
    const auto header = quorvel::formats::read_delta_header(
        std::span<const std::uint8_t>(frame.data() + kDeltaHeaderHead, *length));
    if (!header.header) {
      std::fprintf(stderr, "%s\n", header.refusal.c_str());
      return 1;
    }
    quorvel::formats::filter_to_absolute(bytes, header.header->old_regions);
  }
  std::ofstream(out, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--filtered-base") == 0)
    return filtered_base(argv[2], argv[3], argv[4]);
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_delta_rebuild [--filtered-base] BASE DELTA OUT\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto rebuilt = quorvel::update_flow::rebuild_from_delta(argv[1], argv[2], argv[3]);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!rebuilt) {
    std::fprintf(stderr, "%s\n", rebuilt.error().message.c_str());
    return 1;
  }
  std::printf("%.4f s, %llu bytes\n", took.count(), static_cast<unsigned long long>(rebuilt.value().size));
  return 0;
}
