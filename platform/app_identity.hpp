// The identifier the desktop knows the program by; its per-user data folder is named after it.
#pragma once

#include <string_view>

namespace quorvel::platform {

inline constexpr std::string_view kAppIdentifier = "app.quorvel";

}  // namespace quorvel::platform
