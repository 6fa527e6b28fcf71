// Portable compositions of the file primitives each backend provides.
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
  return read_regular_file(path, kMaxTextFileBytes);
}

}  // namespace quorvel::platform
