// Replacing a small file so that a reader sees either the old content or the complete new one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/desktop.hpp"

namespace quorvel::shell {

// Writes `contents` beside `target`, flushes it and renames it over `target`. On failure the old
// file stays as it was and the temporary file is removed.
platform::Status replace_file(const std::filesystem::path& target, std::string_view contents);

// Reads a whole file as text: only a regular file of at most 1 MiB (far above any geometry file
// this program writes); anything else is an unreadable file.
inline constexpr std::uint64_t kMaxTextFileBytes = 1024 * 1024;
[[nodiscard]] platform::Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace quorvel::shell
