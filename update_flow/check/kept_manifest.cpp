/*
 * Converts the last accepted manifest between its in-memory record and a JSON text, and reads or
 * replaces the file that holds it. Manifest and signature travel as Base64, so their exact bytes
 * survive whatever they contain, while URL and validators are stored as plain text. Parsing is all
 * or nothing: one member of the wrong kind discards the whole record, so a caller never gets a
 * manifest paired with half of its data. A separate test compares the stored confirmation time
 * with the clock.
 */
#include "update_flow/check/kept_manifest.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "formats/base64.hpp"
#include "formats/bytes.hpp"
#include "formats/json_read.hpp"
#include "platform/files.hpp"

namespace quorvel::update_flow {
namespace {

using Json = nlohmann::json;

// A kept manifest is at most the largest manifest the check reads plus its signature, both in
// Base64, and a few short texts.
constexpr std::uint64_t kMaxKeptFileBytes = 6 * 1024 * 1024;

// Leaves `out` untouched for an absent or null member and returns false only for a value of
// another type, so the caller can tell "not there" from "damaged".
bool optional_text(const Json& object, const char* key, std::optional<std::string>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::optional<std::string> decoded(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto bytes = formats::decode_base64(value.get<std::string>());
  if (!bytes) return std::nullopt;
  return std::string(formats::text_of(*bytes));
}

// An absent value writes no key at all, which optional_text reads back as absent.
void put_optional(Json& object, const char* key, const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}

}  // namespace

std::optional<KeptManifest> parse_kept_manifest(std::string_view text) {
  const auto json = formats::parse_strict_json(text);
  if (!json || !json->is_object()) return std::nullopt;
  KeptManifest kept;
  const auto url = json->find("url");
  const auto manifest = json->find("manifest");
  const auto signature = json->find("signature");
  // The signature key must be present even for an unsigned manifest, where it is null; a missing
  // key is taken as damage.
  if (url == json->end() || !url->is_string() || manifest == json->end() || signature == json->end())
    return std::nullopt;
  kept.url = url->get<std::string>();
  auto bytes = decoded(*manifest);
  if (!bytes) return std::nullopt;
  kept.manifest = std::move(*bytes);
  if (!signature->is_null()) {
    // A signature that is present but does not decode refuses the record, rather than passing the
    // manifest off as unsigned.
    kept.signature = decoded(*signature);
    if (!kept.signature) return std::nullopt;
  }
  if (const auto confirmed = json->find("confirmed_at"); confirmed != json->end()) {
    // A time before 1970 or beyond what fits is damage, not a confirmation.
    if (!confirmed->is_number_integer()) return std::nullopt;
    // is_number_integer also holds for unsigned values, and one above the signed maximum would
    // turn negative when read as int64_t. It is therefore compared as unsigned before the signed
    // read below.
    if (confirmed->is_number_unsigned() &&
        confirmed->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    if (confirmed->get<std::int64_t>() < 0) return std::nullopt;
    kept.confirmed_at = confirmed->get<std::int64_t>();
  }
  if (!optional_text(*json, "etag", kept.manifest_validators.etag) ||
      !optional_text(*json, "last_modified", kept.manifest_validators.last_modified) ||
      !optional_text(*json, "signature_etag", kept.signature_validators.etag) ||
      !optional_text(*json, "signature_last_modified", kept.signature_validators.last_modified)) {
    return std::nullopt;
  }
  return kept;
}

std::string kept_manifest_text(const KeptManifest& kept) {
  Json json = Json::object();
  json["url"] = kept.url;
  json["manifest"] = formats::encode_base64(formats::bytes_of(kept.manifest));
  json["signature"] =
      kept.signature ? Json(formats::encode_base64(formats::bytes_of(*kept.signature))) : Json(nullptr);
  put_optional(json, "etag", kept.manifest_validators.etag);
  put_optional(json, "last_modified", kept.manifest_validators.last_modified);
  put_optional(json, "signature_etag", kept.signature_validators.etag);
  put_optional(json, "signature_last_modified", kept.signature_validators.last_modified);
  // Left out when unknown, so that the record reads back without a confirmation instead of with
  // time 0.
  if (kept.confirmed_at) json["confirmed_at"] = *kept.confirmed_at;
  // Header values are whatever a server sent; they must not make the file unwritable.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool confirmed_recently(const KeptManifest& kept, std::int64_t now) {
  // Ruling out a later confirmation first keeps the difference below from being negative, which
  // would otherwise pass as fresh.
  if (!kept.confirmed_at || *kept.confirmed_at > now) return false;
  // Seven days are 604800 seconds: an age of 604799 still counts, 604800 no longer does.
  return now - *kept.confirmed_at < kKeptManifestFreshFor.count();
}

std::optional<KeptManifest> read_kept_manifest(const std::filesystem::path& app_data_dir) {
  const auto text = platform::read_regular_file(app_data_dir / kKeptManifestFile, kMaxKeptFileBytes);
  // An unreadable file and an invalid one both end as no record, so the caller has a single case
  // to handle.
  if (!text) return std::nullopt;
  return parse_kept_manifest(text.value());
}

platform::Status write_kept_manifest(const std::filesystem::path& app_data_dir, const KeptManifest& kept) {
  std::error_code error;
  std::filesystem::create_directories(app_data_dir, error);
  if (error) return platform::Error{"cannot create " + app_data_dir.string() + ": " + error.message()};
  const auto text = kept_manifest_text(kept);
  return platform::replace_file(app_data_dir / kKeptManifestFile, formats::bytes_of(text));
}

}  // namespace quorvel::update_flow
