/*
 * Builds the Content-Security-Policy value of one document in two steps: with_hashes extends
 * script-src in its own copy of the policy, then policy_text flattens the result into a single
 * header line.
 */
#include "hosting/policy_header.hpp"

#include <algorithm>
#include <vector>

namespace quorvel::hosting {
namespace {

void add_hashes(config::Policy& policy, std::string_view directive_name,
                std::span<const std::string_view> hashes) {
  std::vector<std::string_view> unique;
  for (const auto hash : hashes) {
    if (std::find(unique.begin(), unique.end(), hash) == unique.end()) unique.push_back(hash);
  }
  // No hashes means no change: a script-src created here would take the place of default-src for
  // scripts.
  if (unique.empty()) return;

  auto directive = std::find_if(policy.begin(), policy.end(),
                                [&](const config::Directive& d) { return d.name == directive_name; });
  if (directive == policy.end()) {
    policy.push_back({std::string(directive_name), {}});
    // push_back may move the elements, so the iterator is taken afresh.
    directive = policy.end() - 1;
  }
  auto& sources = directive->sources;
  const auto has = [&](std::string_view source) {
    return std::find(sources.begin(), sources.end(), source) != sources.end();
  };
  // Sources "https:" with hashes a, a, b end up as "https: 'self' a b".
  if (!has("'self'")) sources.emplace_back("'self'");
  for (const auto hash : unique) {
    if (!has(hash)) sources.emplace_back(hash);
  }
}

}  // namespace

config::Policy with_hashes(config::Policy policy, std::span<const std::string_view> script_hashes) {
  add_hashes(policy, "script-src", script_hashes);
  return policy;
}

std::string policy_text(const config::Policy& policy) {
  std::string text;
  for (const auto& directive : policy) {
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const auto& source : directive.sources) {
      text += ' ';
      text += source;
    }
  }
  return text;
}

}  // namespace quorvel::hosting
