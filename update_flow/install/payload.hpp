// What of a staged package gets installed: the payload (the package itself, or one entry of a
// gzip tar or zip archive) and its kind, told by its first bytes. Entry names only select an
// entry; none ever becomes a path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update_flow/bytes.hpp"

namespace quorvel::update_flow {

class Payload {
 public:
  static Payload whole(ByteView package) { return Payload(package, std::nullopt); }
  static Payload extracted(Bytes entry) { return Payload({}, std::move(entry)); }
  [[nodiscard]] ByteView bytes() const { return extracted_ ? ByteView(*extracted_) : whole_; }
  [[nodiscard]] bool from_archive() const { return extracted_.has_value(); }

 private:
  Payload(ByteView whole, std::optional<Bytes> extracted) : whole_(whole), extracted_(std::move(extracted)) {}
  ByteView whole_;
  std::optional<Bytes> extracted_;
};

// A 1-byte package is its own payload; a gzip stream yields the first tar entry with the
// extension "AppImage" of at most the size limit; a zip yields the first entry, in central
// directory order and skipping folders, whose name ends in ".msi", ".exe" or ".AppImage" if it is
// within the limit and reads back (stored or deflate, checksum matching). Anything else,
// including an unreadable archive, is the whole package.
[[nodiscard]] Payload select_payload(ByteView package);

enum class PayloadKind { ProgramReplacement, WindowsInstaller, SetupProgram, NotInstallable };
[[nodiscard]] PayloadKind classify_payload(ByteView payload);

// Whether the bytes begin like a zip archive as the installer preparation recognises one.
[[nodiscard]] bool looks_like_zip(ByteView bytes);

// One entry of a zip central directory, as far as selection needs it.
struct ZipEntry {
  std::string name;
  std::uint16_t method = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_header_offset = 0;
};
// The central directory in its own order; none when the end record or the directory is damaged.
[[nodiscard]] std::optional<std::vector<ZipEntry>> read_zip_directory(ByteView archive);

// Path rules shared with the unpacking of installer archives.
[[nodiscard]] bool has_extension(std::string_view path, std::string_view extension);

}  // namespace quorvel::update_flow
