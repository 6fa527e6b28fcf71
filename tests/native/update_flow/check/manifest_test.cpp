/*
 * Feeds JSON texts held in memory to parse_manifest and checks whether each comes back as a
 * ReleaseManifest or as a ManifestError. Tables cover which texts are accepted, and further tests
 * follow accepted ones into their fields and through choose_entry, which picks one platform's
 * entry from an ordered list of keys. A manifest takes one of two forms, a single download at the
 * top level or a map of platforms, and both can carry deltas. The tests share only small helpers
 * and constants, so they can run in any order, and no URL in them is fetched.
 */
#include "update_flow/check/manifest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "update_flow/check/platform_target.hpp"

namespace quorvel::update_flow {
namespace {

// Only the outcome is reported, not the reason. A case meant to be refused should therefore be
// faulty in one place only, or it could pass for another cause.
bool valid(const std::string& text) {
  return std::holds_alternative<ReleaseManifest>(parse_manifest(text));
}

// A refused text records a failure but does not stop the test: the caller goes on with an empty
// manifest, so it must check sizes before it indexes into anything.
ReleaseManifest read(const std::string& text) {
  auto parsed = parse_manifest(text);
  if (auto* error = std::get_if<ManifestError>(&parsed)) ADD_FAILURE() << text << ": " << error->message;
  return std::get_if<ReleaseManifest>(&parsed) ? std::get<ReleaseManifest>(parsed) : ReleaseManifest{};
}

// The value of one member of "platforms". As a plain pointer it cannot be added to a string
// literal, hence the std::string around it where it comes second in a concatenation.
constexpr const char* kEntry = R"({"url":"https://example.test/p.bin","signature":"c2ln"})";

TEST(Manifest, ValidityTable) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Members without braces, to be spliced in after a trailing comma. They complete the
  // single-platform form, so that the member under test alone decides the outcome.
  const std::string single = R"("url":"https://example.test/p.bin","signature":"c2ln")";
  // Null and empty differ for "platforms": null counts as absent, so url and signature are needed
  // again, while {} already selects the multi-platform form and is valid with no entry at all.
  // Dates are checked against the calendar: February 29 passes in 2024 and fails in 2025, second
  // 60 is allowed, hour 24 is not.
  const Case cases[] = {
      // version, under "version" or "name", with any number of leading "v"
      {R"({"version":"0.3.0",)" + single + "}", true},
      {R"({"name":"0.3.0",)" + single + "}", true},
      {R"({"version":"vvv0.3.0",)" + single + "}", true},
      {R"({"version":"0.3.0","name":"0.3.0",)" + single + "}", false},
      {R"({)" + single + "}", false},
      {R"({"version":3,)" + single + "}", false},
      {R"({"version":"V0.3.0",)" + single + "}", false},
      {R"({"version":"v",)" + single + "}", false},
      {R"({"version":" 0.3.0",)" + single + "}", false},
      {R"({"version":"0.3.0 ",)" + single + "}", false},
      {R"({"version":"0.3",)" + single + "}", false},
      // notes and pub_date: text or null
      {R"({"version":"0.3.0","notes":null,"pub_date":null,)" + single + "}", true},
      {R"({"version":"0.3.0","notes":5,)" + single + "}", false},
      {R"({"version":"0.3.0","pub_date":"2025-01-31T12:00:00Z",)" + single + "}", true},
      {R"({"version":"0.3.0","pub_date":"2025-01-31T12:00:00.123+02:00",)" + single + "}", true},
      {R"({"version":"0.3.0","pub_date":"2024-02-29t23:59:60z",)" + single + "}", true},
      {R"({"version":"0.3.0","pub_date":"2025-01-31",)" + single + "}", false},
      {R"({"version":"0.3.0","pub_date":"2025-02-29T12:00:00Z",)" + single + "}", false},
      {R"({"version":"0.3.0","pub_date":"2025-01-31 12:00:00Z",)" + single + "}", false},
      {R"({"version":"0.3.0","pub_date":"2025-01-31T12:00:00",)" + single + "}", false},
      {R"({"version":"0.3.0","pub_date":"2025-13-01T12:00:00Z",)" + single + "}", false},
      {R"({"version":"0.3.0","pub_date":"2025-01-31T24:00:00Z",)" + single + "}", false},
      {R"({"version":"0.3.0","pub_date":"2025-01-31T12:00:00+0200",)" + single + "}", false},
      {R"({"version":"0.3.0","pub_date":1738324800,)" + single + "}", false},
      // single-platform form needs url and signature
      {R"({"version":"0.3.0","url":"https://example.test/p.bin"})", false},
      {R"({"version":"0.3.0","signature":"c2ln"})", false},
      {R"({"version":"0.3.0","url":"p.bin","signature":"c2ln"})", false},
      {R"({"version":"0.3.0","url":"https://example.test/p.bin","signature":7})", false},
      {R"({"version":"0.3.0","platforms":null,)" + single + "}", true},
      {R"({"version":"0.3.0","platforms":null})", false},
      // multi-platform form; top-level url/signature are then not needed
      {R"({"version":"0.3.0","platforms":{"linux-x86_64":)" + std::string(kEntry) + "}}", true},
      {R"({"version":"0.3.0","platforms":{}})", true},
      {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://example.test/p.bin"}}})", false},
      {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"signature":"c2ln"}}})", false},
      {R"({"version":"0.3.0","platforms":{"linux-x86_64":"https://example.test/p.bin"}})", false},
      {R"({"version":"0.3.0","platforms":[]})", false},
      {R"({"version":"0.3.0","platforms":{"a":{"url":"https://x.test/a","signature":"s","extra":1}}})", true},
      // duplicate keys anywhere, other keys ignored, not an object
      {R"({"version":"0.3.0","version":"0.3.0",)" + single + "}", false},
      {R"({"version":"0.3.0","platforms":{"a":{"url":"https://x.test/a","url":"https://x.test/b","signature":"s"}}})",
       false},
      {R"({"version":"0.3.0","platforms":{"a":)" + std::string(kEntry) + R"(,"a":)" + kEntry + "}}", false},
      {R"({"version":"0.3.0","whatever":[1,2],)" + single + "}", true},
      {R"(["0.3.0"])", false},
      {R"("0.3.0")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid(c.text), c.valid) << c.text;
}

TEST(Manifest, ReadsFieldsAndWritesVersionBackPlain) {
  // In these raw strings the backslashes reach the parser, which has to turn the JSON escapes into
  // a real quote and a real line break.
  const auto manifest = read(
      R"({"version":"vv1.2.3-rc.1+b7","notes":"Fixes \"quoting\"\nand more","pub_date":"2025-01-31T12:00:00Z",)"
      R"("url":"https://example.test/p.bin","signature":"c2ln"})");
  // Both leading "v" are gone, while the pre-release part "-rc.1" and the build part "+b7" are
  // kept.
  EXPECT_EQ(to_string(manifest.version), "1.2.3-rc.1+b7");
  EXPECT_EQ(manifest.notes, "Fixes \"quoting\"\nand more");
  EXPECT_EQ(manifest.pub_date, "2025-01-31T12:00:00Z");
  // No value, rather than an empty map, is what marks the single-platform form.
  EXPECT_FALSE(manifest.platforms.has_value());
  EXPECT_EQ(manifest.single.url, "https://example.test/p.bin");
  EXPECT_EQ(manifest.single.signature, "c2ln");
}

// The order of the keys decides, not the order in the manifest: for the msi target
// "windows-x86_64-msi" is tried before "windows-x86_64", so "msi" wins although "plain" is written
// first. An entry for another bundle type is no substitute, so nsis alone gives nothing. For the
// type "unknown" no suffixed key is tried, and the entry "windows-x86_64-unknown" is passed over
// for the plain one.
TEST(Manifest, ChoosesTheFirstPlatformKeyPresent) {
  const PlatformTarget windows{"windows", "x86_64", "msi"};
  // The name is used as the signature too, so the signature of the chosen entry tells which one
  // was taken.
  const auto entry = [](const char* name) {
    return std::string(R"({"url":"https://x.test/)") + name + R"(","signature":")" + name + R"("})";
  };
  struct Case {
    std::string platforms;
    PlatformTarget target;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {R"({"windows-x86_64":)" + entry("plain") + "}", windows, "plain"},
      {R"({"windows-x86_64":)" + entry("plain") + R"(,"windows-x86_64-msi":)" + entry("msi") + "}", windows,
       "msi"},
      {R"({"windows-x86_64-nsis":)" + entry("nsis") + "}", windows, std::nullopt},
      {R"({"linux-x86_64":)" + entry("linux") + "}", windows, std::nullopt},
      {R"({"windows-x86_64-unknown":)" + entry("u") + R"(,"windows-x86_64":)" + entry("plain") + "}",
       PlatformTarget{"windows", "x86_64", "unknown"}, "plain"},
      {R"({"linux-x86_64-appimage":)" + entry("appimage") + R"(,"linux-x86_64":)" + entry("plain") + "}",
       PlatformTarget{"linux", "x86_64", "appimage"}, "appimage"},
  };
  for (const auto& c : cases) {
    const auto manifest = read(R"({"version":"0.3.0","platforms":)" + c.platforms + "}");
    const auto chosen = choose_entry(manifest, platform_keys(c.target));
    EXPECT_EQ(chosen ? std::optional(chosen->signature) : std::nullopt, c.chosen) << c.platforms;
  }
}

}  // namespace
}  // namespace quorvel::update_flow

namespace quorvel::update_flow {
namespace {

// A platform entry's deltas: every member is checked, and a malformed list refuses the manifest
// as a malformed rollout or notes member does. Absent and null mean none.
TEST(Manifest, DeltaListTable) {
  const std::string hash(64, 'a');
  const auto delta = [&](const std::string& members) { return "{" + members + "}"; };
  // A complete set of delta members; the cases reuse it whole or add a member to it to repeat a
  // key.
  const std::string good =
      R"("from":")" + hash + R"(","url":"https://example.test/d.zst","size":7,"signature":"c2ln")";
  // Everything around the list is valid, so a refusal can come only from the deltas.
  const auto with = [](const std::string& deltas) {
    return R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://example.test/p.bin","signature":"c2ln","deltas":)" +
           deltas + "}}}";
  };
  struct Case {
    const char* name;
    std::string text;
    std::size_t deltas;  // how many were read; npos: the manifest is refused
  };
  const auto refused = std::string::npos;
  // The same hash as above in the other case, so that after reading it must equal the lower-case
  // one.
  const std::string upper(64, 'A');
  // An entry needs a hash of 64 hex digits, an absolute url, a size of at least 1 given as a
  // number, and a signature. No two entries may share a "from", even if they are otherwise
  // identical. One bad entry refuses the whole manifest; it is not just dropped from the list.
  const Case cases[] = {
      {"one delta", with("[" + delta(good) + "]"), 1},
      {"empty list", with("[]"), 0},
      {"null", with("null"), 0},
      {"upper-case hash",
       with("[" + delta(R"("from":")" + upper + R"(","url":"https://e.test/d","size":1,"signature":"s")") +
            "]"),
       1},
      {"not a list", with(delta(good)), refused},
      {"entry not an object", with("[1]"), refused},
      {"hash too short",
       with("[" + delta(R"("from":"abc","url":"https://e.test/d","size":1,"signature":"s")") + "]"), refused},
      {"hash not hex",
       with("[" +
            delta(R"("from":")" + std::string(64, 'g') +
                  R"(","url":"https://e.test/d","size":1,"signature":"s")") +
            "]"),
       refused},
      {"relative url",
       with("[" + delta(R"("from":")" + hash + R"(","url":"/d.zst","size":1,"signature":"s")") + "]"),
       refused},
      {"size zero",
       with("[" + delta(R"("from":")" + hash + R"(","url":"https://e.test/d","size":0,"signature":"s")") +
            "]"),
       refused},
      {"size negative",
       with("[" + delta(R"("from":")" + hash + R"(","url":"https://e.test/d","size":-1,"signature":"s")") +
            "]"),
       refused},
      {"size a text",
       with("[" + delta(R"("from":")" + hash + R"(","url":"https://e.test/d","size":"1","signature":"s")") +
            "]"),
       refused},
      {"no signature",
       with("[" + delta(R"("from":")" + hash + R"(","url":"https://e.test/d","size":1)") + "]"), refused},
      {"same base twice", with("[" + delta(good) + "," + delta(good) + "]"), refused},
      {"repeated key", with("[" + delta(good + R"(,"size":8)") + "]"), refused},
  };
  for (const auto& c : cases) {
    auto parsed = parse_manifest(c.text);
    if (c.deltas == refused) {
      EXPECT_TRUE(std::holds_alternative<ManifestError>(parsed)) << c.name;
      continue;
    }
    // The message is evaluated only when the assertion fails, which is when the variant holds the
    // error; on success std::get for it would throw.
    ASSERT_TRUE(std::holds_alternative<ReleaseManifest>(parsed))
        << c.name << ": " << std::get<ManifestError>(parsed).message;
    // The key is given directly, so this test does not depend on how platform_keys builds its
    // list.
    const auto entry = choose_entry(std::get<ReleaseManifest>(parsed), {"linux-x86_64"});
    // Stops here if nothing was chosen, since the lines below dereference the entry.
    ASSERT_TRUE(entry) << c.name;
    EXPECT_EQ(entry->deltas.size(), c.deltas) << c.name;
    for (const auto& d : entry->deltas)
      EXPECT_EQ(d.from, hash) << c.name << ": the hash is kept in lower case";
  }
  // The single-platform form carries its list at the top level.
  const auto single =
      read(R"({"version":"0.3.0","url":"https://example.test/p.bin","signature":"c2ln","deltas":[)" +
           delta(good) + "]}");
  // ASSERT, because indexing an empty list on the next line would be undefined behaviour.
  ASSERT_EQ(single.single.deltas.size(), 1u);
  EXPECT_EQ(single.single.deltas[0], (DeltaOffer{hash, "https://example.test/d.zst", 7, "c2ln"}));
}

}  // namespace
}  // namespace quorvel::update_flow
