// File primitives beyond std::filesystem: contents forced to stable storage, a directory's entries
// forced to stable storage, replacing renames, atomic replacement and file attributes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/result.hpp"

namespace quorvel::platform {

// Creates or truncates `path`, writes all of `bytes`, and forces the contents to stable storage
// before answering. A failure may leave a partial file behind; callers write beside the final
// name and rename.
Status write_file_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Forces the entries of a directory (creations, renames) to stable storage.
Status sync_directory(const std::filesystem::path& directory);

// Renames within one file system, replacing an existing file of the new name.
Status rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Swaps in a new version of `target`: first makes `backup` a second name of the file `target`
// names now (replacing an earlier file of that name), then renames `replacement` over `target` in
// one step, so that `target` names a complete file at every moment, old or new. On failure the
// backup name is removed again and `target` is unchanged. Where the file system has no hard
// links, no backup name is made. (POSIX: link + rename; a Windows backend has ReplaceFileW, which
// keeps a backup name the same way.)
Status replace_keeping_backup(const std::filesystem::path& target, const std::filesystem::path& replacement,
                              const std::filesystem::path& backup);

// Puts the file kept at `backup` back at `target` in one step (a rename over it), so that
// `target` names a complete file at every moment, the one it named before or the backup. Only a
// regular file is moved: a link or anything else planted at the backup name is refused and left
// where it is, never followed.
Status restore_backup(const std::filesystem::path& target, const std::filesystem::path& backup);

// Creates `path` afresh as a new regular file (never opening an existing file or following a link
// at that name: an existing entry is removed first, and creation fails if one reappears), writes
// `bytes` and forces them to stable storage.
Status create_file_afresh(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The attributes an in-place replacement of the program file keeps: permission bits and, where
// the caller may set them, owner and group.
struct FileAttributes {
  std::uint32_t mode = 0;
  std::int64_t owner = -1;
  std::int64_t group = -1;
};
[[nodiscard]] Result<FileAttributes> read_attributes(const std::filesystem::path& path);
Status set_attributes(const std::filesystem::path& path, const FileAttributes& attributes);

// Creates a new directory (mode 0700) named `prefix` followed by a unique part inside `parent`.
[[nodiscard]] Result<std::filesystem::path> create_unique_directory(const std::filesystem::path& parent,
                                                                    const std::string& prefix);

// Creates a new file named `prefix`, a unique part and `suffix` inside `parent`, writes `bytes`
// and forces them to stable storage.
[[nodiscard]] Result<std::filesystem::path> create_unique_file(const std::filesystem::path& parent,
                                                               const std::string& prefix,
                                                               const std::string& suffix,
                                                               std::span<const std::uint8_t> bytes);

// Reads a whole file that is a regular file (a link is followed to one) of at most `limit` bytes.
// Anything else fails without reading: a device, a pipe, a folder, a larger file.
[[nodiscard]] Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t limit);

// Whether this process may put a new file in place of `path` and keep its owner: `path` is a
// regular file owned by this user (or this process may give files away), and its folder lets
// this user create and rename entries. The answer says why not.
[[nodiscard]] Status can_replace_file(const std::filesystem::path& path);

// Replaces `target` so that a reader sees either the old content or the complete new one: writes
// `bytes` beside it, forces them to stable storage, renames the new file over `target` and forces
// the directory entry to stable storage. On failure `target` stays as it was and the file beside
// it is removed.
Status replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// Reads a whole file as text: only a regular file of at most 1 MiB (far above any small file this
// program writes and reads back); anything else is an unreadable file.
inline constexpr std::uint64_t kMaxTextFileBytes = 1024 * 1024;
[[nodiscard]] Result<std::string> read_text_file(const std::filesystem::path& path);

// Removes a directory with everything in it; an absent directory is fine.
Status remove_tree(const std::filesystem::path& directory);

}  // namespace quorvel::platform
