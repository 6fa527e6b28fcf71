// "update-settings.json" in the application data directory: an optional file that can replace
// the configured endpoint list. Nothing writes it; an unreadable or invalid file counts as absent.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::update_flow {

inline constexpr const char* kUpdateSettingsFile = "update-settings.json";

struct UpdateSettings {
  std::optional<std::vector<std::string>> endpoints;  // absent when missing or null
  bool automatic = false;                             // validated, no effect
  std::optional<std::string> strictness;              // validated, no effect
};

// Strict: one JSON object, nothing after it, no key twice, "endpoints" a list of texts or null,
// "automatic" a boolean, "strictness" a text or null; other keys ignored.
[[nodiscard]] std::optional<UpdateSettings> parse_update_settings(std::string_view text);

// Reads the file from the directory; std::nullopt when it is missing, unreadable or invalid.
[[nodiscard]] std::optional<UpdateSettings> read_update_settings(const std::filesystem::path& app_data_dir);

// The replacement endpoint list: the settings' list when it is non-empty and every entry is an
// absolute URL with the scheme "https"; otherwise std::nullopt (use the configured list).
[[nodiscard]] std::optional<std::vector<std::string>> replacement_endpoints(const UpdateSettings& settings);

}  // namespace quorvel::update_flow
