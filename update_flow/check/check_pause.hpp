// "update-pause.json" in the application data directory: until when the update server asked this
// installation to leave it alone (a 429 or 503 with Retry-After). Automatic checks before that time
// send nothing; a check the user asked for always asks. Replaced atomically; a damaged file counts
// as no pause.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/result.hpp"

namespace quorvel::update_flow {

inline constexpr const char* kCheckPauseFile = "update-pause.json";

// However long a server asks for, automatic checks resume after this: a server that answered a
// wrong date must not silence an installation for good.
inline constexpr std::chrono::seconds kMaxCheckPause = std::chrono::hours(24);

// The Retry-After value (delay-seconds or an IMF-fixdate HTTP date) as the Unix time until which
// to wait, at most kMaxCheckPause after `now`; none when the value is neither form or lies in the
// past.
[[nodiscard]] std::optional<std::int64_t> retry_after_until(std::string_view value, std::int64_t now);

// "Sun, 06 Nov 1994 08:49:37 GMT" as Unix seconds.
[[nodiscard]] std::optional<std::int64_t> parse_http_date(std::string_view text);

// The time automatic checks wait for; none when there is no (valid) record.
[[nodiscard]] std::optional<std::int64_t> read_check_pause(const std::filesystem::path& app_data_dir);
platform::Status write_check_pause(const std::filesystem::path& app_data_dir, std::int64_t until);

}  // namespace quorvel::update_flow
