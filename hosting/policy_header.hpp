// The Content-Security-Policy header of a served document: the configured policy with the
// document's script hashes added to script-src.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace quorvel::hosting {

// Adds the hashes (duplicates dropped) to "script-src" and the style hashes to "style-src",
// creating a directive when missing and putting 'self' before the hashes when it is not there.
[[nodiscard]] config::Policy with_hashes(config::Policy policy,
                                         std::span<const std::string_view> script_hashes,
                                         std::span<const std::string_view> style_hashes);

// "name source source; name source".
[[nodiscard]] std::string policy_text(const config::Policy& policy);

// The same as policy_text(with_hashes(policy, script_hashes, style_hashes)), written in one pass
// without copying the policy: this runs for every document served.
[[nodiscard]] std::string policy_text_with_hashes(const config::Policy& policy,
                                                  std::span<const std::string_view> script_hashes,
                                                  std::span<const std::string_view> style_hashes);

// A policy written as one text, split back into directives.
[[nodiscard]] config::Policy parse_policy(std::string_view text);

}  // namespace quorvel::hosting
