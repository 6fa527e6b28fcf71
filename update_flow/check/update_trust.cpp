#include "update_flow/check/update_trust.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "formats/bytes.hpp"
#include "formats/json_read.hpp"
#include "platform/files.hpp"

namespace quorvel::update_flow {
namespace {

// The file holds two short members; anything longer is not one of ours.
constexpr std::uint64_t kMaxTrustFileBytes = 4096;

}  // namespace

std::optional<UpdateTrust> parse_update_trust(std::string_view text) {
  const auto json = formats::parse_strict_json(text);
  if (!json || !json->is_object() || json->size() != 2) return std::nullopt;
  const auto required = json->find("signing_required");
  const auto newest = json->find("newest_timestamp");
  if (required == json->end() || newest == json->end()) return std::nullopt;
  if (!required->is_boolean()) return std::nullopt;
  if (!newest->is_number_integer()) return std::nullopt;
  std::int64_t timestamp = 0;
  if (newest->is_number_unsigned()) {
    const auto value = newest->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    timestamp = static_cast<std::int64_t>(value);
  } else {
    timestamp = newest->get<std::int64_t>();
    if (timestamp < 0) return std::nullopt;
  }
  return UpdateTrust{required->get<bool>(), timestamp};
}

std::string update_trust_text(const UpdateTrust& trust) {
  return std::string("{\"signing_required\":") + (trust.signing_required ? "true" : "false") +
         ",\"newest_timestamp\":" + std::to_string(trust.newest_timestamp) + "}\n";
}

UpdateTrust read_update_trust(const std::filesystem::path& app_data_dir) {
  const auto path = app_data_dir / kUpdateTrustFile;
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return UpdateTrust{};
  if (error) return kDamagedUpdateTrust;
  const auto text = platform::read_regular_file(path, kMaxTrustFileBytes);
  if (!text) return kDamagedUpdateTrust;
  return parse_update_trust(text.value()).value_or(kDamagedUpdateTrust);
}

platform::Status write_update_trust(const std::filesystem::path& app_data_dir, const UpdateTrust& trust) {
  std::error_code error;
  std::filesystem::create_directories(app_data_dir, error);
  if (error) return platform::Error{"cannot create " + app_data_dir.string() + ": " + error.message()};
  const auto text = update_trust_text(trust);
  auto written = platform::replace_file(app_data_dir / kUpdateTrustFile, formats::bytes_of(text));
  // On a first start the data folder itself is new (the update lock made it) and its name is not
  // yet on stable storage: a power cut could take the whole folder, and with it the record that
  // signatures are required, after the check had accepted a signed manifest.
  if (written) (void)platform::sync_directory(app_data_dir.parent_path());
  return written;
}

}  // namespace quorvel::update_flow
