/*
 * Finds the hash of a program file and keeps it in a record in the data folder, so that an
 * unchanged file need not be read again. The record counts only while its path, size and
 * modification time match the file; if it is missing, damaged or outdated, the file is hashed
 * afresh. Without a data folder every call hashes the file.
 */
#include "update_flow/delta/program_hash.hpp"

#include <sodium.h>

#include <system_error>

#include <nlohmann/json.hpp>

#include "formats/json_read.hpp"
#include "platform/files.hpp"
#include "update_flow/bytes.hpp"

namespace quorvel::update_flow {
namespace {

namespace fs = std::filesystem;

// Size and modification time: what says the file is still the one hashed.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

std::optional<FileStamp> stamp_of(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) return std::nullopt;
  const auto modified = fs::last_write_time(file, error);
  if (error) return std::nullopt;
  // A raw tick count whose unit and epoch depend on the platform: good for comparing stamps, not
  // for showing a time.
  return FileStamp{size, static_cast<std::int64_t>(modified.time_since_epoch().count())};
}

std::optional<ProgramHash> recorded_hash(const fs::path& record, const fs::path& program,
                                         const FileStamp& stamp) {
  const auto text = platform::read_regular_file(record, kProgramHashRecordLimit);
  if (!text) return std::nullopt;
  const auto json = formats::parse_strict_json(text.value());
  if (!json || !json->is_object()) return std::nullopt;
  // A missing member or one of the wrong type throws, and the handler below treats that as no
  // record.
  try {
    if (json->at("file").get<std::string>() != program.string() ||
        json->at("size").get<std::uint64_t>() != stamp.size ||
        json->at("modified").get<std::int64_t>() != stamp.modified) {
      return std::nullopt;
    }
    const auto hex = json->at("blake2b256").get<std::string>();
    ProgramHash hash{};
    std::size_t length = 0;
    // 64 hex digits make 32 bytes. With no ignored characters and no end pointer given,
    // sodium_hex2bin fails on anything but a hex digit.
    if (hex.size() != 64 ||
        sodium_hex2bin(hash.data(), hash.size(), hex.data(), hex.size(), nullptr, &length, nullptr) != 0 ||
        length != hash.size()) {
      return std::nullopt;
    }
    return hash;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<ProgramHash> program_file_hash(const fs::path& program,
                                             const std::optional<fs::path>& data_folder) {
  const auto before = stamp_of(program);
  if (!before) return std::nullopt;
  const auto record =
      data_folder ? std::optional<fs::path>(*data_folder / kProgramHashFileName) : std::nullopt;
  if (record) {
    if (auto known = recorded_hash(*record, program, *before)) return known;
  }
  const auto hash = hash_file(program);
  if (!hash) return std::nullopt;
  // Stamped again because the file may change while it is read: if 100 bytes became 120, nothing
  // is recorded, though the hash is still returned.
  if (record && stamp_of(program) == before) {
    const nlohmann::json json = {{"file", program.string()},
                                 {"size", before->size},
                                 {"modified", before->modified},
                                 {"blake2b256", to_hex(*hash)}};
    (void)platform::replace_file(*record, bytes_of(json.dump()));
  }
  return hash;
}

}  // namespace quorvel::update_flow
