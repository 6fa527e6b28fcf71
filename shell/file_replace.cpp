/*
 * Replaces a file by writing a temporary sibling and renaming it over the target, and reads text
 * files back under a size limit.
 */
#include "shell/file_replace.hpp"

#include "platform/files.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

namespace quorvel::shell {

platform::Status replace_file(const std::filesystem::path& target, std::string_view contents) {
  std::random_device device;
  auto temporary = target;
  // The same directory keeps the rename within one file system; the random suffix makes a clash
  // between two writers unlikely.
  temporary += ".tmp-" + std::to_string(device());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return platform::Error{"cannot create " + temporary.string()};
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    out.flush();
    if (!out) {
      // Closed before removal, because Windows can refuse to delete an open file. On success the
      // end of the block closes it before the rename.
      out.close();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return platform::Error{"cannot write " + temporary.string()};
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, target, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return platform::Error{"cannot replace " + target.string() + ": " + ec.message()};
  }
  return platform::ok_status();
}

platform::Result<std::string> read_text_file(const std::filesystem::path& path) {
  return platform::read_regular_file(path, kMaxTextFileBytes);
}

}  // namespace quorvel::shell
