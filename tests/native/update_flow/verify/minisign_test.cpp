// Verification against signatures and keys made by the real minisign tool.
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/constants_check.hpp"
#include "formats/base64.hpp"
#include "support/signing.hpp"
#include "update_flow/verify/minisign.hpp"

namespace quorvel::update_flow {
namespace {

using formats::decode_base64;
using formats::encode_base64;

using test::MinisignKey;
using test::ScratchDir;

std::string text_of(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}
std::string decoded(const std::string& base64) {
  return text_of(*decode_base64(base64));
}

// The identifier of a raw 42-byte key ("Ed", identifier, key) in hexadecimal, as its comment names
// it: stored little-endian, written with all 16 digits.
std::string key_id_hex(const Bytes& raw_key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (std::size_t i = 10; i-- > 2;) {
    hex += kHex[raw_key[i] >> 4];
    hex += kHex[raw_key[i] & 0x0F];
  }
  return hex;
}

class MinisignVerify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!test::have_program("minisign")) GTEST_SKIP() << "minisign is not installed";
    folder_ = new ScratchDir();
    key_ = new MinisignKey(folder_->path() / "key");
    other_key_ = new MinisignKey(folder_->path() / "other");
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
    delete folder_;
  }
  void SetUp() override {
    if (key_ == nullptr) GTEST_SKIP() << "minisign is not installed";
  }

  static std::optional<Refusal> refusal(const std::string& package, const std::string& signature,
                                        const std::string& key, std::optional<std::string> expected = {}) {
    const auto verdict = verify_package(bytes_of(package), signature, key,
                                        expected ? std::optional<std::string_view>(*expected) : std::nullopt);
    return verdict.refusal;
  }

  static inline ScratchDir* folder_ = nullptr;
  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_key_ = nullptr;
  const std::string package_ = std::string(
      "\x7f"
      "ELF package bytes\0\x01\x02",
      22);
};

TEST_F(MinisignVerify, AcceptsBothAlgorithmsFromTheRightKey) {
  for (const bool legacy : {false, true}) {
    const auto signature = key_->sign(package_, "timestamp:1700000000\tfile:quorvel\tversion:0.3.0", legacy);
    EXPECT_EQ(refusal(package_, signature, key_->public_key_text()), std::nullopt) << legacy;
    EXPECT_EQ(refusal(package_, signature, key_->public_key_text(), "0.3.0"), std::nullopt) << legacy;
    const auto file = parse_signature_file(decoded(signature));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->algorithm, legacy ? SignatureAlgorithm::Legacy : SignatureAlgorithm::Prehashed);
  }
}

// The configured key list: a signature by any of its keys counts, whatever its place; a list with
// an entry that is not a key refuses everything, so a damaged list is never half used.
TEST_F(MinisignVerify, KeyListAcceptsAnyOfItsKeys) {
  const auto by_key = key_->sign(package_, "version:0.3.0");
  const auto by_other = other_key_->sign(package_, "version:0.3.0");
  const auto both = key_->public_key_text() + "," + other_key_->public_key_text();
  EXPECT_EQ(refusal(package_, by_key, both, "0.3.0"), std::nullopt);
  EXPECT_EQ(refusal(package_, by_other, both, "0.3.0"), std::nullopt);
  EXPECT_EQ(refusal(package_, by_other, both, "0.3.1"), Refusal::VersionMismatch);
  EXPECT_EQ(refusal(package_, by_other, key_->public_key_text() + "," + key_->public_key_text()),
            Refusal::KeyIdMismatch);
  EXPECT_EQ(refusal(package_, by_key, both + ","), Refusal::KeyNotMinisign);
  EXPECT_EQ(refusal(package_, by_key, both + ",!"), Refusal::KeyNotBase64);
}

// One reading of a key list everywhere: the configuration check, the package verifier and the
// manifest signature check give the same verdict on every text, and the configuration record keeps
// an accepted list in padded form whatever form it was given in.
TEST_F(MinisignVerify, ConfigurationAndBothVerifiersReadKeyListsAlike) {
  // The key file as minisign wrote it, its comment widened by a space where needed so that its
  // Base64 ends in padding.
  std::string file = test::read_file(key_->public_key_file());
  if (file.size() % 3 == 0) file.insert(file.rfind(' ', file.find('\n')), " ");
  const std::string padded = encode_base64(bytes_of(file));
  ASSERT_EQ(padded.back(), '=');
  std::string unpadded = padded;
  while (unpadded.back() == '=') unpadded.pop_back();
  const std::string other = other_key_->public_key_text();
  const std::string other_padded = encode_base64(*formats::decode_base64_padding_optional(other));
  // The key line four characters short: a file of the right shape holding 39 key bytes.
  std::string truncated = file;
  truncated.erase(truncated.size() - 5, 4);

  const std::string manifest = R"({"version":"0.3.0","platforms":{}})";
  const std::string manifest_signature =
      decoded(key_->sign(manifest, "timestamp:1700000000\texpires:1900000000"));
  const std::string package_signature = key_->sign(package_, "version:0.3.0");

  struct Row {
    const char* name;
    std::string keys;
    std::optional<std::string> canonical;  // none: refused
  };
  const Row rows[] = {
      {"padded", padded, padded},
      {"unpadded", unpadded, padded},
      {"one = too many", padded + "=", std::nullopt},
      {"not Base64", "not base64!", std::nullopt},
      {"truncated key file", encode_base64(bytes_of(truncated)), std::nullopt},
      {"two keys, the signing one unpadded", other + "," + unpadded, other_padded + "," + padded},
      {"two keys, the second with one = too many", other + "," + padded + "=", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const bool accepted = row.canonical.has_value();
    EXPECT_EQ(config::check_updater_pubkey(row.keys) == std::nullopt, accepted);
    auto constants = config::Constants::compiled_in();
    constants.updater_pubkey = row.keys;
    const auto record = config::build_record(constants);
    ASSERT_EQ(record.ok(), accepted);
    EXPECT_EQ(refusal(package_, package_signature, row.keys) == std::nullopt, accepted);
    EXPECT_EQ(verify_signature_file(bytes_of(manifest), manifest_signature, row.keys).verdict.accepted(),
              accepted);
    if (!accepted) continue;
    EXPECT_EQ(record.value().updater.pubkey, *row.canonical);
    EXPECT_EQ(refusal(package_, package_signature, record.value().updater.pubkey), std::nullopt);
  }
}

TEST_F(MinisignVerify, RefusesWhatTheSignatureDoesNotCover) {
  const auto signature = key_->sign(package_, "version:0.3.0");
  const auto legacy = key_->sign(package_, "version:0.3.0", true);

  // Another key: its identifier differs.
  EXPECT_EQ(refusal(package_, other_key_->sign(package_, "version:0.3.0"), key_->public_key_text()),
            Refusal::KeyIdMismatch);

  // The configured key's identifier changed (its comment naming the new one, as a well-formed key
  // file does): the identifiers no longer match.
  std::string key_text = decoded(key_->public_key_text());
  const auto key_line = key_text.find('\n') + 1;
  auto raw_key = *decode_base64(key_text.substr(key_line, key_text.find('\n', key_line) - key_line));
  raw_key[2] ^= 0x01;
  const auto changed_id =
      "untrusted comment: minisign public key " + key_id_hex(raw_key) + "\n" + encode_base64(raw_key) + "\n";
  EXPECT_EQ(refusal(package_, signature, test::base64(changed_id)), Refusal::KeyIdMismatch);
  // The same key line under the old comment is not a well-formed key file at all.
  EXPECT_EQ(refusal(package_, signature,
                    test::base64(key_text.substr(0, key_line) + encode_base64(raw_key) + "\n")),
            Refusal::KeyNotMinisign);

  // Another key's signature relabelled with this key's identifier: the signature is wrong.
  std::string other = decoded(other_key_->sign(package_, "version:0.3.0"));
  const auto sig_start = other.find('\n') + 1;
  const auto sig_end = other.find('\n', sig_start);
  auto raw_sig = *decode_base64(other.substr(sig_start, sig_end - sig_start));
  raw_key[2] ^= 0x01;  // back to the real identifier
  std::copy(raw_key.begin() + 2, raw_key.begin() + 10, raw_sig.begin() + 2);
  other = other.substr(0, sig_start) + encode_base64(raw_sig) + other.substr(sig_end);
  EXPECT_EQ(refusal(package_, test::base64(other), key_->public_key_text()),
            Refusal::PackageSignatureInvalid);

  // A changed package, under both algorithms.
  std::string tampered = package_;
  tampered.back() ^= 0x40;
  EXPECT_EQ(refusal(tampered, signature, key_->public_key_text()), Refusal::PackageSignatureInvalid);
  EXPECT_EQ(refusal(tampered, legacy, key_->public_key_text()), Refusal::PackageSignatureInvalid);
  EXPECT_EQ(refusal(package_ + "x", signature, key_->public_key_text()), Refusal::PackageSignatureInvalid);

  // A changed trusted comment: the global signature fails, also when the change is to the version.
  std::string file = decoded(signature);
  const auto at = file.find("version:0.3.0");
  file.replace(at, 13, "version:0.9.0");
  EXPECT_EQ(refusal(package_, test::base64(file), key_->public_key_text()), Refusal::GlobalSignatureInvalid);
}

TEST_F(MinisignVerify, RefusesUnreadableKeysAndSignatures) {
  // Pick a trusted comment that makes the signature file's Base64 end in padding.
  std::string comment = "version:0.3.0";
  std::string signature = key_->sign(package_, comment);
  while (signature.back() != '=') {
    comment += " ";
    signature = key_->sign(package_, comment);
  }
  std::string unpadded = signature;
  while (unpadded.back() == '=') unpadded.pop_back();
  EXPECT_EQ(refusal(package_, unpadded, key_->public_key_text()), Refusal::SignatureNotBase64);
  EXPECT_EQ(refusal(package_, signature + "\n", key_->public_key_text()), Refusal::SignatureNotBase64);

  EXPECT_EQ(refusal(package_, signature, ""), Refusal::KeyNotMinisign);
  EXPECT_EQ(refusal(package_, signature, "not base64!"), Refusal::KeyNotBase64);
  EXPECT_EQ(refusal(package_, signature, test::base64("untrusted comment: x\n\xff\xfe\n")),
            Refusal::KeyNotText);
  EXPECT_EQ(refusal(package_, test::base64("\xc3\x28"), key_->public_key_text()), Refusal::SignatureNotText);
  // The raw key line alone, without the comment line, is not the configured form.
  const std::string key_file = decoded(key_->public_key_text());
  EXPECT_EQ(refusal(package_, signature, test::base64(key_file.substr(key_file.find('\n') + 1))),
            Refusal::KeyNotMinisign);
  // The signature file with a line missing, or one more line.
  const std::string sig_file = decoded(signature);
  EXPECT_EQ(
      refusal(package_, test::base64(sig_file.substr(sig_file.find('\n') + 1)), key_->public_key_text()),
      Refusal::SignatureNotMinisign);
  EXPECT_EQ(refusal(package_, test::base64(sig_file + "extra\n"), key_->public_key_text()),
            Refusal::SignatureNotMinisign);
  // The public key given where the signature belongs.
  EXPECT_EQ(refusal(package_, key_->public_key_text(), key_->public_key_text()),
            Refusal::SignatureNotMinisign);
}

TEST_F(MinisignVerify, SignedVersionRules) {
  struct Case {
    const char* comment;
    const char* expected;
    bool accepted;
  };
  const Case cases[] = {
      {"timestamp:1700000000\tfile:quorvel-0.3.0.bin", "0.3.0", true},  // no version field
      {"version:v0.3.0 ", "0.3.0", true},
      {"version:0.3.0", " v0.3.0\t", true},
      {"version:vv0.3.0", "0.3.0", true},
      {"version:0.3.1", "0.3.0", false},
      {"version:0.3.0\tversion:0.3.1", "0.3.0", true},  // the first field counts
      {"version:0.3.1\tversion:0.3.0", "0.3.0", false},
      {" version:0.3.1", "0.3.0", true},  // a leading space: not a version field
      {"file:x\tversion:0.3.1", "0.3.0", false},
      {"version:", "0.3.0", false},
      {"Version:0.3.1", "0.3.0", true},
      {"version:0.3.0-beta.1", "0.3.0", false},
  };
  for (const auto& c : cases) {
    const auto signature = key_->sign(package_, c.comment);
    const auto expected_refusal =
        c.accepted ? std::nullopt : std::optional<Refusal>(Refusal::VersionMismatch);
    EXPECT_EQ(refusal(package_, signature, key_->public_key_text(), std::string(c.expected)),
              expected_refusal)
        << c.comment;
    // Without an expected version only the signature counts.
    EXPECT_EQ(refusal(package_, signature, key_->public_key_text()), std::nullopt) << c.comment;
  }
}

TEST(SignedVersion, FieldsAndTrimming) {
  EXPECT_EQ(signed_version("a\tversion:1.0\tversion:2.0"), "1.0");
  EXPECT_EQ(signed_version("version:"), "");
  EXPECT_EQ(signed_version(" version:1.0"), std::nullopt);
  EXPECT_EQ(signed_version("versions:1.0"), std::nullopt);
  EXPECT_EQ(normalise_signed_version("\xe2\x80\x83v1.0\xc2\xa0"), "1.0");  // Unicode spaces trimmed
  EXPECT_EQ(normalise_signed_version("v 1.0"), " 1.0");                    // trimmed before the "v"s go
  EXPECT_EQ(normalise_signed_version("V1.0"), "V1.0");
}

}  // namespace
}  // namespace quorvel::update_flow
