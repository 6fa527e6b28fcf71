// ".window-state.json" as found on disk, through both views of its one reader: the geometry
// facility's records and the start-up placement's entry "main". Reading never crashes, and
// whatever the facility accepts survives a write-and-read-back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/geometry_file.hpp"

namespace sh = quorvel::shell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  (void)sh::parse_saved_main_geometry(input);
  if (const auto records = sh::parse_window_records(input)) {
    const auto again = sh::parse_window_records(sh::serialize_window_records(*records));
    if (!again || *again != *records) std::abort();
  }
  return 0;
}
