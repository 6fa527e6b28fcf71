#include "formats/base64.hpp"

#include <sodium.h>

namespace quorvel::formats {
namespace {

bool only_alphabet(std::string_view text) {
  for (const char c : text) {
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '+' || c == '/' || c == '=';
    if (!alphabet) return false;
  }
  return true;
}

}  // namespace

std::optional<Bytes> decode_base64(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  // libsodium's decoder takes some bytes above 0x7f for alphabet characters, so the alphabet is
  // checked here first.
  if (!only_alphabet(text)) return std::nullopt;
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // No characters to ignore and no end pointer: libsodium then refuses anything but the whole
  // text as Base64, wrong padding, and leftover bits.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string encode_base64(ByteView bytes) {
  if (sodium_init() < 0) return {};
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<Bytes> decode_base64_padding_optional(std::string_view text) {
  if (text.find('=') != std::string_view::npos) return decode_base64(text);
  if (sodium_init() < 0 || !only_alphabet(text)) return std::nullopt;
  Bytes out(text.size() * 3 / 4 + 3);
  std::size_t length = 0;
  // As in decode_base64: no end pointer, so the whole text must be read and no bits be left over.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace quorvel::formats
