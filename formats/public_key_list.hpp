// The one reading of a configured public-key list, shared by the build-time check of the setting,
// the package verifier and the manifest verifier, so that all three accept exactly the same texts.
//
// The list: entries separated by commas (split_public_key_list), the first the signing key in use.
// Each entry: standard Base64 whose "=" padding is either absent or exactly what the length
// requires (one "=" too many is refused), decoding to a minisign Ed25519 public-key file in UTF-8:
// "untrusted comment: …" ending with the key identifier in hexadecimal (1 to 16 digits), a line
// feed, the strict Base64 of the 42-byte key ("Ed", identifier, Ed25519 key) whose identifier
// matches the comment, a line feed, and nothing else. A list with any entry that breaks the rule is
// refused as a whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats/minisign_text.hpp"

namespace quorvel::formats {

enum class KeyProblem {
  NotBase64,          // not Base64 in the form above
  NotText,            // the decoded file is not UTF-8
  NotTwoLines,        // not two lines each ended by a line feed
  NoKeyIdInComment,   // the comment does not end with a key identifier
  NotEd25519Key,      // not a minisign Ed25519 public key
  KeyIdNotAsComment,  // the key's identifier differs from the one its comment names
};

// What the problem is, as the rest of a sentence that begins with "public key " ("is not Base64
// text").
[[nodiscard]] const char* describe(KeyProblem problem);

struct KeyListRefusal {
  std::size_t entry = 0;    // 0-based position of the first entry that breaks the rule
  std::size_t entries = 0;  // how many entries the list has
  KeyProblem problem = KeyProblem::NotBase64;
};

struct PublicKeyList {
  std::vector<PublicKey> keys;  // in the order of the list; empty when refused
  // The list again in one canonical form: each entry the padded strict Base64 of its decoded file,
  // separated by commas. Empty when refused.
  std::string canonical;
  std::optional<KeyListRefusal> refusal;
  [[nodiscard]] bool accepted() const { return !refusal.has_value(); }
};

[[nodiscard]] PublicKeyList read_public_key_list(std::string_view list);

}  // namespace quorvel::formats
