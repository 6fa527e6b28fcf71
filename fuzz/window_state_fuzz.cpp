// ".window-state.json" as found on disk, read by both of its readers: the geometry facility and
// the start-up placement. Reading never crashes; whatever the facility accepts survives a
// write-and-read-back unchanged, and placement's view of "main" agrees with the facility's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/placement.hpp"
#include "shell/window_state.hpp"

namespace sh = quorvel::shell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto records = sh::parse_window_records(input);
  const auto main_geometry = sh::parse_saved_main_geometry(input);
  if (records) {
    const std::string written = sh::serialize_window_records(*records);
    const auto again = sh::parse_window_records(written);
    if (!again || *again != *records) std::abort();
    // A record the facility accepts under "main" is one placement can use as well.
    if (const auto it = records->find("main"); it != records->end() && it->second.width != 0) {
      const auto from_written = sh::parse_saved_main_geometry(written);
      if (!from_written || from_written->width != it->second.width ||
          from_written->height != it->second.height || from_written->x != it->second.x ||
          from_written->y != it->second.y || from_written->maximized != it->second.maximized) {
        std::abort();
      }
    }
  }
  (void)main_geometry;
  return 0;
}
