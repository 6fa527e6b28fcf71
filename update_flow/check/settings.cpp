/*
 * Loads an optional settings file and draws from it a list of endpoints to use in place of the
 * configured one. Reading and parsing yield UpdateSettings; replacement_endpoints tests the URLs
 * separately, so a file can parse well and still replace nothing. Every failure is an empty
 * optional that carries no reason.
 */
#include "update_flow/check/settings.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

#include "formats/json_read.hpp"
#include "formats/url.hpp"

namespace quorvel::update_flow {
namespace {

// Files larger than this are not settings files.
constexpr std::uintmax_t kMaxSettingsBytes = 1 << 20;

}  // namespace

std::optional<UpdateSettings> parse_update_settings(std::string_view text) {
  const auto json = formats::parse_strict_json(text);
  if (!json || !json->is_object()) return std::nullopt;
  UpdateSettings settings;
  if (const auto it = json->find("endpoints"); it != json->end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    std::vector<std::string> endpoints;
    for (const auto& entry : *it) {
      // One entry of another type rejects the whole file, not just that entry.
      if (!entry.is_string()) return std::nullopt;
      endpoints.push_back(entry.get<std::string>());
    }
    settings.endpoints = std::move(endpoints);
  }
  // Unlike the other two keys, a null here is not a boolean and rejects the file.
  if (const auto it = json->find("automatic"); it != json->end()) {
    if (!it->is_boolean()) return std::nullopt;
    settings.automatic = it->get<bool>();
  }
  if (const auto it = json->find("strictness"); it != json->end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    settings.strictness = it->get<std::string>();
  }
  return settings;
}

std::optional<UpdateSettings> read_update_settings(const std::filesystem::path& app_data_dir) {
  const auto path = app_data_dir / kUpdateSettingsFile;
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // A missing file ends here through `error`, and an oversized one before any of it is loaded.
  if (error || size > kMaxSettingsBytes) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream content;
  content << file.rdbuf();
  // An empty file passes this test, but its empty text is no JSON value, so parsing answers
  // std::nullopt.
  if (file.bad()) return std::nullopt;
  return parse_update_settings(content.str());
}

std::optional<std::vector<std::string>> replacement_endpoints(const UpdateSettings& settings) {
  if (!settings.endpoints || settings.endpoints->empty()) return std::nullopt;
  for (const auto& endpoint : *settings.endpoints) {
    // A single unfit URL drops the whole list, so a partly valid list is never used.
    if (!formats::is_absolute_https_url(endpoint)) return std::nullopt;
  }
  return settings.endpoints;
}

}  // namespace quorvel::update_flow
