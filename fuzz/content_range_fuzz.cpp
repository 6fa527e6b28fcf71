// The Content-Range header of a server's 206 answer: reading never crashes, and a range that reads
// is one the download can rely on (first <= last < total) and reads the same when written out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/content_range.hpp"

namespace fmt = quorvel::formats;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto range = fmt::parse_content_range(input);
  if (!range) return 0;
  if (input.size() > fmt::kMaxContentRangeLength || range->last < range->first ||
      (range->total && *range->total <= range->last)) {
    std::abort();
  }
  const std::string written = "bytes " + std::to_string(range->first) + "-" + std::to_string(range->last) +
                              "/" + (range->total ? std::to_string(*range->total) : std::string("*"));
  if (fmt::parse_content_range(written) != range) std::abort();
  return 0;
}
