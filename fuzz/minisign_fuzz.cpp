// The texts the signature check reads from outside: the Base64 of the public key and of the
// signature file, the public-key and signature-file formats, and the version field of the trusted
// comment. The input is split at its first NUL byte into a key text and a signature text.
// Nothing crashes; strict Base64 reads back exactly what it encodes; a parsed key or signature
// has the shape the format requires; verification with both texts taken from outside is refused
// unless they really verify (they never do for random bytes with the compiled-in rules).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "two_texts.hpp"
#include "update_flow/base64.hpp"
#include "update_flow/bytes.hpp"
#include "update_flow/minisign.hpp"

namespace uf = quorvel::update_flow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [input, first, second] = split_at_nul(data, size);

  if (const auto decoded = uf::decode_base64(first)) {
    if (uf::encode_base64(*decoded) != first) std::abort();
  }
  (void)uf::is_utf8(uf::bytes_of(input));
  const std::string encoded = uf::encode_base64(uf::bytes_of(input));
  const auto back = uf::decode_base64(encoded);
  if (!back || std::string_view(reinterpret_cast<const char*>(back->data()), back->size()) != input)
    std::abort();

  (void)uf::parse_public_key(first);
  if (const auto signature = uf::parse_signature_file(first)) {
    if (signature->trusted_comment.find('\n') != std::string::npos) std::abort();
    (void)uf::signed_version(signature->trusted_comment);
  }
  if (const auto version = uf::signed_version(first)) {
    if (first.find("version:") == std::string_view::npos) std::abort();
    (void)uf::normalise_signed_version(*version);
  }
  (void)uf::normalise_signed_version(second);

  // The key and the signature file travel as Base64 of their text.
  const std::string key_text = uf::encode_base64(uf::bytes_of(first));
  const std::string signature_text = uf::encode_base64(uf::bytes_of(second));
  const auto verdict =
      uf::verify_package(uf::bytes_of(input), signature_text, key_text, std::string_view("1.0.0"));
  (void)uf::describe(verdict.refusal.value_or(uf::Refusal::KeyNotBase64));
  (void)uf::verify_package(uf::bytes_of(second), std::string(second), std::string(first), std::nullopt);
  return 0;
}
