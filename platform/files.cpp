// Portable compositions of the file primitives each backend provides.
#include <fstream>
#include <sstream>

#include "platform/files.hpp"

namespace quorvel::platform {

Status replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  auto written = create_unique_file(target.parent_path(), target.filename().string() + ".tmp-", "", bytes);
  if (!written) return written.error();
  if (auto renamed = rename_file(written.value(), target); !renamed) {
    std::error_code ignored;
    std::filesystem::remove(written.value(), ignored);
    return renamed;
  }
  // The new content is in place either way; the directory sync only makes the rename durable.
  (void)sync_directory(target.parent_path());
  return ok_status();
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{"cannot open " + path.string()};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Error{"cannot read " + path.string()};
  return text.str();
}

}  // namespace quorvel::platform
