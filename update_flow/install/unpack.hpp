// Unpacking a zip installer archive into a fresh folder. Only regular files and folders are
// written, each strictly inside the folder: an archive with an absolute name, a ".." segment, a
// drive prefix, a link or an oversized entry is refused as a whole before anything is written.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/result.hpp"
#include "update_flow/bytes.hpp"

namespace quorvel::update_flow {

[[nodiscard]] platform::Status unpack_zip_safely(ByteView archive, const std::filesystem::path& folder);

// The relative path an entry name maps to, or none when it would leave the folder.
[[nodiscard]] std::optional<std::filesystem::path> contained_path(std::string_view entry_name);

}  // namespace quorvel::update_flow
