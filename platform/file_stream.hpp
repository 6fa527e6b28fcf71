// Files written piece by piece and files read through a mapping, for data too large to hold in
// memory (an update package arriving from the network, then verified and installed).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "platform/result.hpp"

namespace quorvel::platform {

// A file open for writing at its end.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Appends all of `bytes`.
  virtual Status write(std::span<const std::uint8_t> bytes) = 0;
  // Forces what was written so far to stable storage.
  virtual Status sync() = 0;
  // Cuts the file to nothing and writes from its start again, through the handle already open:
  // on Windows a second open of a file this process holds for writing is a sharing violation.
  virtual Status restart() = 0;
};

// Opens `path` for writing, creating it when missing and cutting it to its first `keep` bytes
// (0: empty); later writes append. A link at `path` is not followed. Fails when the file is
// shorter than `keep`.
[[nodiscard]] Result<std::unique_ptr<OutputFile>> open_output_file(const std::filesystem::path& path,
                                                                   std::uint64_t keep);

// The bytes of a regular file, read-only, for as long as the object lives.
class MappedFile {
 public:
  virtual ~MappedFile() = default;
  [[nodiscard]] virtual std::span<const std::uint8_t> bytes() const = 0;
};

// Maps the whole regular file at `path` for reading. On POSIX the mapping stays readable when the
// file is removed afterwards; the Windows backend reads the file into memory instead, because a
// mapped file can be neither removed nor replaced there.
[[nodiscard]] Result<std::unique_ptr<MappedFile>> map_file_readonly(const std::filesystem::path& path);

// The bytes of a regular file as a private copy that may be changed in memory; the file never is.
// On POSIX a copy-on-write mapping, so only the pages changed take memory of their own; the
// Windows backend reads the file into memory, as map_file_readonly does there.
class PrivateFileCopy {
 public:
  virtual ~PrivateFileCopy() = default;
  [[nodiscard]] virtual std::span<std::uint8_t> bytes() = 0;
};
[[nodiscard]] Result<std::unique_ptr<PrivateFileCopy>> map_file_private(const std::filesystem::path& path);

}  // namespace quorvel::platform
