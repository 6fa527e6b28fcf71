// bench_delta_rebuild BASE DELTA OUT: one rebuild of OUT from DELTA with BASE as its reference,
// as the update flow runs it (bounded window, streamed output, hashed on the way). Prints the
// seconds it took and the bytes written; bench/delta_sizes.sh times it with /usr/bin/time beside
// `zstd -d --patch-from` for the peak memory.
#include <chrono>
#include <cstdio>

#include "update_flow/delta/rebuild.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_delta_rebuild BASE DELTA OUT\n");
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
