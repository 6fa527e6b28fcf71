/*
 * Finds the installable bytes in a package and tells what kind they are. select_payload goes by
 * the leading bytes: it pulls one entry out of a gzip tar or a zip into memory, or hands back the
 * package itself, and classify_payload then sorts the result by its own leading bytes. For a zip,
 * the entry is chosen from the central directory as parsed here and then located again in
 * libarchive's listing, which does the decompression. An archive that yields no entry is not
 * reported as an error; the package simply counts as a whole.
 */
#include "update_flow/install/payload.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>

#include "update_flow/download/staged_store.hpp"

namespace quorvel::update_flow {
namespace {

// Frees the reader on every early return of the two extraction functions.
struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

// The little-endian readers do no bounds checks, so callers must first make sure that the bytes
// exist. For example, the bytes 34 12 read as 0x1234.
std::uint16_t le16(ByteView b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t le32(ByteView b, std::size_t at) {
  // The bytes are widened before shifting, because a high byte moved up by 24 could overflow a
  // signed int.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint64_t le64(ByteView b, std::size_t at) {
  return static_cast<std::uint64_t>(le32(b, at)) | (static_cast<std::uint64_t>(le32(b, at + 4)) << 32);
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Reads the current entry's data whole; none when reading fails (libarchive reports a damaged
// stream or a checksum mismatch as a failed read).
std::optional<Bytes> read_entry(archive* a, std::uint64_t size) {
  // The whole declared size is allocated at once, so both callers compare it with
  // kPackageSizeLimit first.
  Bytes out(static_cast<std::size_t>(size));
  std::size_t filled = 0;
  while (filled < out.size()) {
    const la_ssize_t n = archive_read_data(a, out.data() + filled, out.size() - filled);
    if (n < 0) return std::nullopt;
    // An early end leaves the buffer partly filled, which the size comparison after the loop turns
    // into a failure.
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled != out.size()) return std::nullopt;
  // Read to the end of the entry so that trailing checks (zip CRC) run.
  std::uint8_t extra = 0;
  const la_ssize_t tail = archive_read_data(a, &extra, 1);
  // One more byte means the entry is longer than declared, and a negative value means a trailing
  // check failed; both discard the data.
  if (tail != 0) return std::nullopt;
  return out;
}

std::optional<Bytes> appimage_from_gzip_tar(ByteView package) {
  ArchivePtr a(archive_read_new());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK) return std::nullopt;
  archive_entry* entry = nullptr;
  // Any result other than ARCHIVE_OK ends the search, so the end of the archive and a damaged
  // header both give no entry.
  while (archive_read_next_header(a.get(), &entry) == ARCHIVE_OK) {
    const char* name = archive_entry_pathname(entry);
    if (archive_entry_filetype(entry) != AE_IFREG || name == nullptr || !has_extension(name, "AppImage"))
      continue;
    const la_int64_t size = archive_entry_size(entry);
    // An oversized entry is skipped and the search goes on, whereas the first one that fits is
    // final, even if reading it then fails.
    if (size < 0 || static_cast<std::uint64_t>(size) > kPackageSizeLimit) continue;
    return read_entry(a.get(), static_cast<std::uint64_t>(size));
  }
  return std::nullopt;
}

// libarchive hands out a zip entry's backslashes as slashes on Windows and unchanged elsewhere;
// names from the central directory are matched against its names with both counted alike.
bool same_entry_name(std::string_view a, std::string_view b) {
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && !(separator(a[i]) && separator(b[i]))) return false;
  }
  return true;
}

std::optional<Bytes> entry_from_zip(ByteView package) {
  const auto directory = read_zip_directory(package);
  if (!directory) return std::nullopt;
  // Takes the first match in directory order, whichever of the three suffixes it has. Names ending
  // in a separator stand for folders and are passed over.
  const auto chosen = std::find_if(directory->begin(), directory->end(), [](const ZipEntry& e) {
    if (ends_with(e.name, "/") || ends_with(e.name, "\\")) return false;
    return ends_with(e.name, ".msi") || ends_with(e.name, ".exe") || ends_with(e.name, ".AppImage");
  });
  if (chosen == directory->end()) return std::nullopt;
  // Method 0 is stored and 8 is deflate. An unsuitable first match ends the extraction; later
  // entries are not tried.
  if (chosen->size > kPackageSizeLimit || (chosen->method != 0 && chosen->method != 8)) return std::nullopt;

  // libarchive's seekable zip reader lists entries by their position in the file, not in
  // directory order, so find the chosen one as the n-th entry of its name in position order.
  std::size_t occurrence = 0;
  // Counts the entries of the same name that lie earlier in the file. If "a.exe" occurs at offsets
  // 100 and 500 and the directory lists the one at 500 first, occurrence becomes 1 and the loop
  // below skips one match before reading.
  for (const auto& e : *directory) {
    if (same_entry_name(e.name, chosen->name) && e.local_header_offset < chosen->local_header_offset)
      ++occurrence;
  }
  ArchivePtr a(archive_read_new());
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK) return std::nullopt;
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a.get(), &entry) == ARCHIVE_OK) {
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || !same_entry_name(chosen->name, name)) continue;
    if (occurrence > 0) {
      --occurrence;
      continue;
    }
    // Cross-checks that libarchive and the directory agree on the size, since that size fixes how
    // many bytes read_entry demands.
    if (archive_entry_size_is_set(entry) &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) != chosen->size) {
      return std::nullopt;
    }
    return read_entry(a.get(), chosen->size);
  }
  return std::nullopt;
}

}  // namespace

// Looks only at the last path component, after dropping trailing slashes: "dir/app.AppImage/" has
// the extension "AppImage". The extension is passed without its dot and compared case-sensitively.
bool has_extension(std::string_view path, std::string_view extension) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A name whose only dot is its first character (".AppImage") has no extension.
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == extension;
}

// Locates the end record by searching backwards, follows it to the central directory and collects
// the entries in directory order. A record that is cut short or has a wrong signature makes the
// whole result empty, never a partial list.
std::optional<std::vector<ZipEntry>> read_zip_directory(ByteView archive) {
  constexpr std::size_t kEndRecord = 22;
  if (archive.size() < kEndRecord) return std::nullopt;
  // The end record is in the last 22 + 65535 bytes (its comment is at most 65535 bytes).
  std::size_t end = archive.size() - kEndRecord;
  // For an archive of 100000 bytes the search runs from 99978 down to 34443; a short archive is
  // searched down to 0.
  const std::size_t lowest = archive.size() > kEndRecord + 0xFFFF ? archive.size() - kEndRecord - 0xFFFF : 0;
  while (true) {
    // The comment length must also lead exactly to the end of the archive, so that signature bytes
    // occurring inside a comment are not taken for the record.
    if (le32(archive, end) == 0x06054b50 && end + kEndRecord + le16(archive, end + 20) == archive.size())
      break;
    if (end == lowest) return std::nullopt;
    --end;
  }
  std::uint64_t count = le16(archive, end + 10);
  std::uint64_t offset = le32(archive, end + 16);
  // A saturated count or offset points to Zip64, whose 20-byte locator sits directly before the
  // end record. Without a locator the 16-bit and 32-bit values are used as they are.
  if ((count == 0xFFFF || offset == 0xFFFFFFFF) && end >= 20 && le32(archive, end - 20) == 0x07064b50) {
    const std::uint64_t record = le64(archive, end - 20 + 8);
    // The first test must come before the subtraction, which would otherwise wrap around for an
    // offset beyond the archive.
    if (record > archive.size() || archive.size() - record < 56 || le32(archive, record) != 0x06064b50) {
      return std::nullopt;
    }
    count = le64(archive, record + 32);
    offset = le64(archive, record + 48);
  }

  std::vector<ZipEntry> entries;
  std::uint64_t at = offset;
  // The count comes from the archive and may be huge, so no space is reserved for it. Each round
  // needs at least 46 more bytes, and running out of them ends the parse.
  for (std::uint64_t i = 0; i < count; ++i) {
    if (at > archive.size() || archive.size() - at < 46 || le32(archive, at) != 0x02014b50)
      return std::nullopt;
    const std::size_t base = static_cast<std::size_t>(at);
    const std::uint16_t name_length = le16(archive, base + 28);
    const std::uint16_t extra_length = le16(archive, base + 30);
    const std::uint16_t comment_length = le16(archive, base + 32);
    // Checks the three variable parts together before the name and extra fields are read; the 46
    // fixed bytes are already known to be there.
    if (archive.size() - at - 46 < std::uint64_t{name_length} + extra_length + comment_length)
      return std::nullopt;
    ZipEntry entry;
    entry.method = le16(archive, base + 10);
    entry.compressed_size = le32(archive, base + 20);
    entry.size = le32(archive, base + 24);
    entry.local_header_offset = le32(archive, base + 42);
    entry.name.assign(reinterpret_cast<const char*>(archive.data() + base + 46), name_length);
    // Zip64: sizes and offset that do not fit in 32 bits are in extra field 0x0001, in this order.
    std::size_t extra = base + 46 + name_length;
    const std::size_t extra_end = extra + extra_length;
    while (extra + 4 <= extra_end) {
      const std::uint16_t id = le16(archive, extra);
      const std::uint16_t length = le16(archive, extra + 2);
      // An extra field reaching past its area ends the scan but not the parse, and the entry keeps
      // the values read so far.
      if (extra + 4 + length > extra_end) break;
      if (id == 0x0001) {
        std::size_t field = extra + 4;
        const std::size_t field_end = field + length;
        for (std::uint64_t* value : {&entry.size, &entry.compressed_size, &entry.local_header_offset}) {
          // Only saturated values have a place in the field. If size and offset are saturated but
          // compressed_size is not, the first eight bytes are the size and the next eight the
          // offset.
          if (*value != 0xFFFFFFFF) continue;
          if (field + 8 > field_end) return std::nullopt;
          *value = le64(archive, field);
          field += 8;
        }
      }
      extra += 4 + length;
    }
    entries.push_back(std::move(entry));
    at += 46 + std::uint64_t{name_length} + extra_length + comment_length;
  }
  return entries;
}

bool looks_like_zip(ByteView b) {
  // Accepts more openings than select_payload, which extracts only from archives starting with a
  // local file header. An empty or spanned archive is thus recognised here but treated there as a
  // whole package.
  if (b.size() >= 4 && b[0] == 0x50 && b[1] == 0x4B) {
    if ((b[2] == 0x03 && b[3] == 0x04) || (b[2] == 0x05 && b[3] == 0x06) || (b[2] == 0x07 && b[3] == 0x08)) {
      return true;
    }
  }
  static constexpr std::uint8_t kSpanned[] = {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04};
  return b.size() >= 8 && std::equal(std::begin(kSpanned), std::end(kSpanned), b.begin());
}

Payload select_payload(ByteView package) {
  if (package.size() == 1) return Payload::whole(package);
  if (package.size() >= 2 && package[0] == 0x1F && package[1] == 0x8B) {
    // When nothing can be extracted, control falls through to the whole package, whose gzip bytes
    // classify_payload then reports as NotInstallable.
    if (auto entry = appimage_from_gzip_tar(package)) return Payload::extracted(std::move(*entry));
  } else if (package.size() >= 4 && package[0] == 0x50 && package[1] == 0x4B && package[2] == 0x03 &&
             package[3] == 0x04) {
    if (auto entry = entry_from_zip(package)) return Payload::extracted(std::move(*entry));
  }
  return Payload::whole(package);
}

// Judges by content alone, never by a file name. A zip still whole at this point matches none of
// the signatures and comes out as NotInstallable.
PayloadKind classify_payload(ByteView b) {
  if (b.size() >= 4 && b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F') {
    return PayloadKind::ProgramReplacement;
  }
  if (b.size() >= 4 && b[0] == 0xD0 && b[1] == 0xCF && b[2] == 0x11 && b[3] == 0xE0) {
    return PayloadKind::WindowsInstaller;
  }
  if (b.size() >= 2 && b[0] == 0x4D && b[1] == 0x5A) return PayloadKind::SetupProgram;
  return PayloadKind::NotInstallable;
}

}  // namespace quorvel::update_flow
