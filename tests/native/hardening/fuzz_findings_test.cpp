// Inputs found by fuzzing the readers of outside input, kept as regression tests beside their
// place in the fuzz corpora.
#include <gtest/gtest.h>

#include <string>

#include "formats/base64.hpp"
#include "update_flow/verify/minisign.hpp"

namespace quorvel::update_flow {
namespace {

using formats::decode_base64;

// The Base64 decoder under the key and signature checks took bytes above 0x7f for alphabet
// characters, so a key line with stray non-ASCII bytes still decoded to 42 bytes.
TEST(FuzzFindings, Base64RefusesBytesOutsideTheAlphabet) {
  for (const std::string& text : {std::string("QU\xc2\x42"), std::string("Q\x80JD"), std::string("QUJ\xc4"),
                                  std::string("\xff\xff\xff\xff"), std::string("QUJD\x00", 5)}) {
    EXPECT_FALSE(decode_base64(text).has_value()) << text;
  }
  ASSERT_TRUE(decode_base64("QUJD").has_value());

  const std::string key_line =
      "untrusted comment: minisign public key 58A6976BD3CA917B\n"
      "RWR7kcrTa5emWIIwi9Jg/RMOd5xsCGnjX5cuXPzUIbtsuYRH0PAQvUm1\n";
  ASSERT_TRUE(parse_public_key(key_line).has_value());
  std::string damaged = key_line;
  damaged[damaged.find("RWR7") + 6] = '\xbd';
  EXPECT_FALSE(parse_public_key(damaged).has_value());
}

}  // namespace
}  // namespace quorvel::update_flow
