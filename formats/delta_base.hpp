// The base a delta rebuilds from is named by the BLAKE2b-256 of the old program file, in lower-case
// hex: the publisher's tool writes it into the manifest and the update flow compares its own
// program file's hash with it, so both take it here.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::formats {

using DeltaBaseHash = std::array<std::uint8_t, 32>;

// BLAKE2b-256 of the file's bytes, read in pieces; none when it cannot be read.
[[nodiscard]] std::optional<DeltaBaseHash> hash_file(const std::filesystem::path& file);

[[nodiscard]] std::string to_hex(const DeltaBaseHash& hash);

}  // namespace quorvel::formats
