// What the manifest check reads from outside besides the manifest: "update-trust.json", the
// signature file of the manifest (its text, not Base64) and the timestamp and expiry fields of its
// trusted comment, and the configured key list. The input is split at its first NUL byte into a
// first and a second text. Nothing crashes; a trust file that parses writes back to a text that
// parses to the same value; a refused manifest leaves the remembered trust as it was; random
// signatures never verify.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "formats/minisign_text.hpp"
#include "formats/trusted_comment.hpp"
#include "two_texts.hpp"
#include "update_flow/check/manifest_signature.hpp"
#include "update_flow/check/update_trust.hpp"

namespace fm = quorvel::formats;
namespace uf = quorvel::update_flow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [input, first, second] = split_at_nul(data, size);

  if (const auto trust = uf::parse_update_trust(input)) {
    if (trust->newest_timestamp < 0) std::abort();
    if (uf::parse_update_trust(uf::update_trust_text(*trust)) != trust) std::abort();
  }
  if (const auto validity = fm::manifest_validity(first)) {
    if (validity->timestamp < 0 || validity->expires < 0) std::abort();
  }
  std::size_t commas = 0;
  for (const char c : first) commas += c == ',' ? 1 : 0;
  if (fm::split_public_key_list(first).size() != commas + 1) std::abort();

  const uf::UpdateTrust before{true, 1000};
  const auto verdict = uf::judge_manifest(second, std::string(first), std::string(second), before, 500);
  if (!verdict.refusal || verdict.trust != before) std::abort();
  return 0;
}
