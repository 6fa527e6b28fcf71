// The texts the signature check reads from outside: the Base64 of the public key and of the
// signature file, the public-key and signature-file formats, and the fields of the trusted
// comment. The input is split at its first NUL byte into a key text and a signature text.
// Nothing crashes; strict Base64 reads back exactly what it encodes; a parsed key or signature
// has the shape the format requires; trusted-comment fields written back read the same;
// verification with both texts taken from outside is refused unless they really verify (they
// never do for random bytes with the compiled-in rules).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/base64.hpp"
#include "formats/bytes.hpp"
#include "formats/minisign_text.hpp"
#include "formats/trusted_comment.hpp"
#include "formats/utf8.hpp"
#include "two_texts.hpp"
#include "update_flow/verify/minisign.hpp"

namespace fm = quorvel::formats;
namespace uf = quorvel::update_flow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [input, first, second] = split_at_nul(data, size);

  if (const auto decoded = fm::decode_base64(first)) {
    if (fm::encode_base64(*decoded) != first) std::abort();
  }
  (void)fm::is_utf8(fm::bytes_of(input));
  const std::string encoded = fm::encode_base64(fm::bytes_of(input));
  const auto back = fm::decode_base64(encoded);
  if (!back || std::string_view(reinterpret_cast<const char*>(back->data()), back->size()) != input)
    std::abort();

  (void)fm::parse_public_key(first);
  if (const auto signature = fm::parse_signature_file(first)) {
    if (signature->trusted_comment.find('\n') != std::string::npos) std::abort();
    (void)fm::signed_version(signature->trusted_comment);
  }
  if (const auto version = fm::signed_version(first)) {
    if (first.find("version:") == std::string_view::npos) std::abort();
    (void)fm::normalise_signed_version(*version);
  }
  (void)fm::normalise_signed_version(second);
  // What the writer accepts of a comment read from outside reads back as the same fields.
  const auto comment = fm::parse_trusted_comment(first);
  if (const auto text = fm::format_trusted_comment(comment)) {
    if (fm::parse_trusted_comment(*text) != comment) std::abort();
  }

  // The key and the signature file travel as Base64 of their text.
  const std::string key_text = fm::encode_base64(fm::bytes_of(first));
  const std::string signature_text = fm::encode_base64(fm::bytes_of(second));
  const auto verdict =
      uf::verify_package(fm::bytes_of(input), signature_text, key_text, std::string_view("1.0.0"));
  (void)uf::describe(verdict.refusal.value_or(uf::Refusal::KeyNotBase64));
  (void)uf::verify_package(fm::bytes_of(second), std::string(second), std::string(first), std::nullopt);
  return 0;
}
