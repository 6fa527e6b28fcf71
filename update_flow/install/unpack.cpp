/*
 * Turns a zip archive held in memory into files under a folder, using libarchive. The archive is
 * walked twice: the first walk only judges names, types and sizes, the second writes. The second
 * walk relies on the first having accepted every entry of the same bytes, so the checks and the
 * order of the passes belong together.
 */
#include "update_flow/install/unpack.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <system_error>

#include "platform/files.hpp"
#include "update_flow/download/staged_store.hpp"

namespace quorvel::update_flow {
namespace {

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

// The reader works directly on the caller's bytes, which must stay alive as long as the returned
// handle. Null means the archive could not be opened.
ArchivePtr open_zip(ByteView bytes) {
  ArchivePtr a(archive_read_new());
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return nullptr;
  return a;
}

enum class EntryKind { Folder, File, Refused };

EntryKind kind_of(archive_entry* entry) {
  // Links are tested before the file type, because a hard link entry can otherwise look like a
  // regular file.
  if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr)
    return EntryKind::Refused;
  switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
      return EntryKind::Folder;
    case AE_IFREG:
      break;
    default:
      return EntryKind::Refused;
  }
  // The size must be known and bounded here, since the writing pass allocates a buffer of exactly
  // that size.
  if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0 ||
      static_cast<std::uint64_t>(archive_entry_size(entry)) > kPackageSizeLimit) {
    return EntryKind::Refused;
  }
  return EntryKind::File;
}

}  // namespace

// Builds the path segment by segment, with both slashes as separators on every platform. For
// example "a/./b\c" becomes a, b, c, while "a/../b" is refused although it would end up inside the
// folder. A name with no real segment, such as "./", also maps to none.
std::optional<std::filesystem::path> contained_path(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;  // a drive prefix
  std::filesystem::path relative;
  std::size_t start = 0;
  // `start` may equal the size after a trailing slash: "a/" then gives one last empty segment,
  // which is skipped.
  while (start <= name.size()) {
    const std::size_t end = name.find_first_of("/\\", start);
    const std::string_view part =
        name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") relative /= std::string(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (relative.empty()) return std::nullopt;
  return relative;
}

platform::Status unpack_zip_safely(ByteView bytes, const std::filesystem::path& folder) {
  // First pass: every entry must be acceptable before anything is written.
  {
    auto a = open_zip(bytes);
    if (!a) return platform::Error{"installer archive cannot be read"};
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
      const char* name = archive_entry_pathname(entry);
      if (name == nullptr || !contained_path(name) || kind_of(entry) == EntryKind::Refused) {
        return platform::Error{std::string("installer archive entry refused: ") +
                               (name ? name : "(no name)")};
      }
    }
    // The loop stops at any status but OK, so a warning or error part way through is told from the
    // true end here.
    if (status != ARCHIVE_EOF) return platform::Error{"installer archive cannot be read"};
  }

  // A libarchive reader moves forward only, so the second pass needs a new one.
  auto a = open_zip(bytes);
  if (!a) return platform::Error{"installer archive cannot be read"};
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
    // Dereferenced without a test because the first pass refused the archive if any name was null
    // or mapped to none.
    const auto target = folder / *contained_path(archive_entry_pathname(entry));
    std::error_code error;
    if (kind_of(entry) == EntryKind::Folder) {
      std::filesystem::create_directories(target, error);
      if (error) return platform::Error{"cannot create " + target.string() + ": " + error.message()};
      continue;
    }
    // A zip may list a file before its folder, or never list the folder at all.
    std::filesystem::create_directories(target.parent_path(), error);
    if (error)
      return platform::Error{"cannot create " + target.parent_path().string() + ": " + error.message()};
    Bytes content(static_cast<std::size_t>(archive_entry_size(entry)));
    std::size_t filled = 0;
    while (filled < content.size()) {
      // One read may return less than asked. Zero before the buffer is full means the data is
      // shorter than the declared size.
      const la_ssize_t n = archive_read_data(a.get(), content.data() + filled, content.size() - filled);
      if (n <= 0) return platform::Error{"installer archive entry cannot be read"};
      filled += static_cast<std::size_t>(n);
    }
    // One more byte is asked for and must not come: an entry declared as 10 bytes but holding 11
    // answers 1 here, and a read error answers a negative number. Both stop the unpacking before
    // this entry is written, while earlier entries stay in the folder.
    std::uint8_t tail = 0;
    if (archive_read_data(a.get(), &tail, 1) != 0)
      return platform::Error{"installer archive entry cannot be read"};
    if (auto written = platform::create_file_afresh(target, content); !written) return written;
  }
  if (status != ARCHIVE_EOF) return platform::Error{"installer archive cannot be read"};
  return platform::ok_status();
}

}  // namespace quorvel::update_flow
