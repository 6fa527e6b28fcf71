#include "update_flow/download/staged_store.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>
#include <set>
#include <system_error>

#include "formats/json_read.hpp"
#include "platform/files.hpp"

namespace quorvel::update_flow {
namespace {

std::string json_string(const std::string& text) {
  // error_handler strict: a text that is not UTF-8 cannot be written as a JSON string.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

}  // namespace

std::string serialize_record(const StagedRecord& record) {
  return "{\n  \"version\": " + json_string(record.version) + ",\n  \"notes\": " + json_string(record.notes) +
         ",\n  \"signature\": " + json_string(record.signature) + "\n}";
}

std::optional<StagedRecord> parse_record(std::string_view text) {
  // The three members must be texts; other members are skipped, but no member of the record
  // itself may be given twice.
  const auto parsed = formats::parse_json_noting_duplicates(text);
  if (!parsed || parsed->duplicate_top_level_key || !parsed->value.is_object()) return std::nullopt;
  const auto& object = parsed->value;
  const auto text_of = [&](const char* name) -> std::optional<std::string> {
    const auto member = object.find(name);
    if (member == object.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
  };
  auto version = text_of("version");
  auto notes = text_of("notes");
  auto signature = text_of("signature");
  if (!version || !notes || !signature) return std::nullopt;
  return StagedRecord{std::move(*version), std::move(*notes), std::move(*signature)};
}

std::filesystem::path staged_dir_in(const std::filesystem::path& app_data_dir) {
  return app_data_dir / kStagedDirName;
}

namespace {

// Steps 1 and 2 of staging: the record can be written, and the directory exists durably.
platform::Result<std::string> prepare(const std::filesystem::path& staged_dir, const StagedRecord& record) {
  std::string meta;
  try {
    meta = serialize_record(record);
  } catch (const nlohmann::json::exception& error) {
    return platform::Error{std::string("cannot write the staged record: ") + error.what()};
  }
  std::error_code error;
  std::filesystem::create_directories(staged_dir, error);
  if (error) return platform::Error{"cannot create " + staged_dir.string() + ": " + error.message()};
  // The new directory's own entry in its parent must be durable too.
  if (auto synced = platform::sync_directory(staged_dir.parent_path()); !synced) return synced.error();
  return meta;
}

// The package's bytes are complete and durable in "package.bin.partial": it takes its final name,
// then the record that vouches for it is written.
platform::Status finish(const std::filesystem::path& staged_dir, const std::string& meta) {
  const auto partial = staged_dir / kPartialPackageFileName;
  if (auto moved = platform::rename_file(partial, staged_dir / kPackageFileName); !moved) return moved;
  // The package's final name is durable before the record that vouches for it is written.
  if (auto synced = platform::sync_directory(staged_dir); !synced) return synced;

  // The record too is written beside its name and renamed, so a stop part-way through never
  // leaves a half-written record.
  const auto partial_record = staged_dir / kPartialRecordFileName;
  if (auto written = platform::write_file_synced(partial_record, bytes_of(meta)); !written) return written;
  if (auto moved = platform::rename_file(partial_record, staged_dir / kRecordFileName); !moved) return moved;
  return platform::sync_directory(staged_dir);
}

}  // namespace

platform::Status stage(const std::filesystem::path& staged_dir, const StagedRecord& record,
                       ByteView package) {
  if (package.size() > kPackageSizeLimit) return platform::Error{"update package is too large"};
  auto meta = prepare(staged_dir, record);
  if (!meta) return meta.error();
  if (auto written = platform::write_file_synced(staged_dir / kPartialPackageFileName, package); !written) {
    return written;
  }
  return finish(staged_dir, meta.value());
}

platform::Status stage_file(const std::filesystem::path& staged_dir, const StagedRecord& record,
                            const std::filesystem::path& package_file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(package_file, error);
  if (error) return platform::Error{"cannot read " + package_file.string() + ": " + error.message()};
  if (size > kPackageSizeLimit) return platform::Error{"update package is too large"};
  auto meta = prepare(staged_dir, record);
  if (!meta) return meta.error();
  // The bytes were forced to stable storage when the download completed; moving the file is
  // writing "package.bin.partial" without a second copy.
  if (auto moved = platform::rename_file(package_file, staged_dir / kPartialPackageFileName); !moved)
    return moved;
  return finish(staged_dir, meta.value());
}

std::filesystem::path staged_package_file(const std::filesystem::path& staged_dir) {
  return staged_dir / kPackageFileName;
}

platform::Status remove_or_set_aside(const std::filesystem::path& dir) {
  auto removed = platform::remove_tree(dir);
  if (removed) return removed;
  // Renaming within the same folder needs no right on the folder itself, only on its parent,
  // which is the user's data folder.
  std::random_device random;
  char suffix[9];
  std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
  const auto aside = dir.parent_path() / (dir.filename().string() + std::string(kSetAsideInfix) + suffix);
  if (auto moved = platform::rename_file(dir, aside); !moved) return removed;
  return platform::ok_status();
}

platform::Status remove_store(const std::filesystem::path& staged_dir) {
  return remove_or_set_aside(staged_dir);
}

}  // namespace quorvel::update_flow
