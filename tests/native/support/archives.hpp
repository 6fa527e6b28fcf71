// Archives for payload tests, made by the real zip and tar tools.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::test {

using ArchiveFiles = std::vector<std::pair<std::string, std::string>>;  // name, content

// Writes the files under a fresh folder inside `scratch` and zips them in the given order with
// `zip` (extra options such as "-0" for stored entries); answers the archive's bytes.
std::string make_zip(const std::filesystem::path& scratch, const ArchiveFiles& files,
                     const std::vector<std::string>& options = {});

// The same with `tar -czf` (a gzip-compressed tar).
std::string make_tar_gz(const std::filesystem::path& scratch, const ArchiveFiles& files);

// Replaces every occurrence of `from` by `to` (same length) in the archive bytes, e.g. to give an
// entry a name that the tools would not store.
std::string rename_in_archive(std::string archive, const std::string& from, const std::string& to);

// Payload starts of each installer kind.
inline const std::string kElfStart = std::string(
    "\x7f"
    "ELF\x02\x01\x01",
    7);
inline const std::string kMsiStart = std::string("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", 8);
inline const std::string kExeStart = "MZ\x90";

}  // namespace quorvel::test
