// The Content-Security-Policy header of a served document: the configured policy with the
// document's script hashes added to script-src.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace quorvel::hosting {

// Adds the hashes (duplicates dropped) to "script-src", creating the directive when missing and
// putting 'self' before the hashes when it is not there.
[[nodiscard]] config::Policy with_hashes(config::Policy policy,
                                         std::span<const std::string_view> script_hashes);

// "name source source; name source".
[[nodiscard]] std::string policy_text(const config::Policy& policy);

}  // namespace quorvel::hosting
