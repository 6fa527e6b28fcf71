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
  if (unique.empty()) return;

  auto directive = std::find_if(policy.begin(), policy.end(),
                                [&](const config::Directive& d) { return d.name == directive_name; });
  if (directive == policy.end()) {
    policy.push_back({std::string(directive_name), {}});
    directive = policy.end() - 1;
  }
  auto& sources = directive->sources;
  const auto has = [&](std::string_view source) {
    return std::find(sources.begin(), sources.end(), source) != sources.end();
  };
  if (!has("'self'")) sources.emplace_back("'self'");
  for (const auto hash : unique) {
    if (!has(hash)) sources.emplace_back(hash);
  }
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string_view trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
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

config::Policy parse_policy(std::string_view text) {
  config::Policy policy;
  for (const auto part : split(text, ';')) {
    const auto directive = trim(part);
    if (directive.empty()) continue;
    config::Directive parsed;
    for (const auto word : split(directive, ' ')) {
      const auto token = trim(word);
      if (token.empty()) continue;
      if (parsed.name.empty()) {
        parsed.name = std::string(token);
      } else {
        parsed.sources.emplace_back(token);
      }
    }
    policy.push_back(std::move(parsed));
  }
  return policy;
}

}  // namespace quorvel::hosting
