// The BLAKE2b-256 of the running program file, which names the base a delta rebuilds from. It is
// taken once and kept in the data folder with the file's size and modification time, so that a
// later download reads the program file again only when one of those changed.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "formats/delta_base.hpp"

namespace quorvel::update_flow {

inline constexpr const char* kProgramHashFileName = "program-hash.json";
// The record is a path and three numbers; anything longer is not one.
inline constexpr std::uint64_t kProgramHashRecordLimit = 64 * 1024;

using ProgramHash = formats::DeltaBaseHash;
using formats::hash_file;
using formats::to_hex;

// The hash of `program`, from the record in `data_folder` when it names this file with its
// current size and modification time, else taken afresh and recorded (the record is replaced
// whole; a failure to write it only costs the next call a read). A file that changed while it was
// read is not recorded.
[[nodiscard]] std::optional<ProgramHash> program_file_hash(
    const std::filesystem::path& program, const std::optional<std::filesystem::path>& data_folder);

}  // namespace quorvel::update_flow
