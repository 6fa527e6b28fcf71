// The staged update store: the directory "pending-update" in the application data directory,
// holding the verified package ("package.bin") and its record ("meta.json"), so that an update
// not installed in this run is found at the next start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "update_flow/bytes.hpp"
#include "update_flow/download/staged_record.hpp"

namespace quorvel::update_flow {

// Largest package the store takes and the start-up step reads back.
inline constexpr std::uint64_t kPackageSizeLimit = 536'870'912;

inline constexpr std::string_view kStagedDirName = "pending-update";
inline constexpr std::string_view kPackageFileName = "package.bin";
inline constexpr std::string_view kPartialPackageFileName = "package.bin.partial";
inline constexpr std::string_view kRecordFileName = "meta.json";
inline constexpr std::string_view kPartialRecordFileName = "meta.json.partial";

// "meta.json" exactly as written: one member per line, two-space indent, no final line feed.
[[nodiscard]] std::string serialize_record(const StagedRecord& record);

// Reads "meta.json": one JSON object holding the texts version, notes and signature; other
// members are ignored; a member given twice, missing or of another type makes it invalid.
[[nodiscard]] std::optional<StagedRecord> parse_record(std::string_view text);

[[nodiscard]] std::filesystem::path staged_dir_in(const std::filesystem::path& app_data_dir);

// Writes "package.bin.partial", renames it to "package.bin", then writes "meta.json.partial" and
// renames it to "meta.json"; each file's
// contents and the directory are forced to stable storage before the next step, so that after a
// power loss a record never exists without its complete package. Refuses a package over the
// limit with "update package is too large" before writing anything. On failure what was written
// stays; the caller removes the directory.
[[nodiscard]] platform::Status stage(const std::filesystem::path& staged_dir, const StagedRecord& record,
                                     ByteView package);

// The same for a package already on disk, complete and forced to stable storage (a finished
// download in the same file system): the file is moved to "package.bin.partial" instead of being
// written there, and then staged as above. On failure the file may be left where it was.
[[nodiscard]] platform::Status stage_file(const std::filesystem::path& staged_dir, const StagedRecord& record,
                                          const std::filesystem::path& package_file);

// Where a staged package's bytes are: "package.bin" in the staged-update directory.
[[nodiscard]] std::filesystem::path staged_package_file(const std::filesystem::path& staged_dir);

// Removes a folder of the update flow with everything in it. One that cannot be removed (files
// another user left there: an older build run as root) is renamed aside to
// "<name>.stale-<random>", a name the update flow never reads, so that a fresh folder can take its
// place. Fails only when neither works; callers ignore that.
platform::Status remove_or_set_aside(const std::filesystem::path& dir);
inline constexpr std::string_view kSetAsideInfix = ".stale-";

// The staged-update directory's removal: remove_or_set_aside.
platform::Status remove_store(const std::filesystem::path& staged_dir);

}  // namespace quorvel::update_flow
