/*
 * Runs each constant through the matching reader in formats and turns a refusal into readable
 * text, which build_record prefixes and returns as its error. An empty optional means success, so
 * callers test for a problem, not for validity.
 */
#include "config/constants_check.hpp"

#include "formats/public_key_list.hpp"
#include "formats/semver.hpp"
#include "formats/url.hpp"

namespace quorvel::config {

std::optional<std::string> check_version(std::string_view version) {
  if (!formats::parse_version(version)) {
    return "version is not a semantic version: \"" + std::string(version) + "\"";
  }
  return std::nullopt;
}

std::optional<std::string> check_https_url(std::string_view url) {
  if (!formats::is_absolute_https_url(url)) return "not an https URL: \"" + std::string(url) + "\"";
  return std::nullopt;
}

std::optional<std::string> check_updater_pubkey(std::string_view pubkey_list) {
  const auto read = formats::read_public_key_list(pubkey_list);
  if (!read.refusal) return std::nullopt;
  std::string problem = std::string("updater public key ") + formats::describe(read.refusal->problem);
  // The position is given only for a list: index 1 of 3 entries reads "(key 2 of the list)".
  if (read.refusal->entries > 1) {
    problem += " (key " + std::to_string(read.refusal->entry + 1) + " of the list)";
  }
  return problem;
}

}  // namespace quorvel::config
