/*
 * Walks bytes one UTF-8 sequence at a time, either to test them or to copy them with repairs. Both
 * functions step by the size sequence_at returns, whose sign tells good from bad and which is
 * never zero, so they always advance.
 */
#include "formats/utf8.hpp"

namespace quorvel::formats {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `at`, or of the maximal ill-formed subpart there as a
// negative number.
int sequence_at(std::string_view bytes, size_t at) {
  const auto b0 = static_cast<unsigned char>(bytes[at]);
  if (b0 < 0x80) return 1;
  int length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    // A lower second byte would be an overlong form, as it would after F0 below; after F4, a
    // higher one would pass U+10FFFF.
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  int good = 1;
  // For E2 82 41 the loop stops at 41 with good at 2, so the answer is -2 and 41 is read next on
  // its own.
  while (good < length && at + good < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[at + good]);
    if (b < (good == 1 ? low : 0x80) || b > (good == 1 ? high : 0xBF)) break;
    ++good;
  }
  return good == length ? length : -good;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const int length = sequence_at(bytes, i);
    if (length < 0) return false;
    i += static_cast<size_t>(length);
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  // Only a starting size: a single bad byte grows to the three bytes of the replacement.
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const int length = sequence_at(bytes, i);
    if (length > 0) {
      out.append(bytes.substr(i, static_cast<size_t>(length)));
      i += static_cast<size_t>(length);
    } else {
      out += kReplacement;
      i += static_cast<size_t>(-length);
    }
  }
  return out;
}

}  // namespace quorvel::formats
