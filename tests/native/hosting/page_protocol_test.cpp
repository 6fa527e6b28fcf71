/*
 * Checks the answers given to page URLs: which stored file is served, under which type, and with
 * which policy header. Most tests build a PageProtocol over the embedded table and the configured
 * policy, then compare its answers with the same table read directly through read_asset. Policy
 * headers are parsed back into directives so that sources can be compared one by one, and script
 * hashes are recomputed from the served bodies. A small hand-made table stands in where a lookup
 * or a decompression has to fail.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "config/config.hpp"
#include "hosting/assets.hpp"
#include "hosting/page_protocol.hpp"
#include "hosting/policy_header.hpp"
#include "hosting/policy_reading.hpp"

namespace quorvel::hosting {
namespace {

using testing::parse_policy;

// The decompressed asset under exactly this key; nothing when there is none.
std::optional<std::string> read_asset(const AssetTable& table, std::string_view key) {
  const StoredAsset* asset = table.find(key);
  if (asset == nullptr) return std::nullopt;
  return decompress(*asset);
}

const AssetTable& table() {
  return embedded_assets();
}

// EXPECT_TRUE is used because the ASSERT macros return without a value and so cannot appear in a
// function that returns one.
config::Record record() {
  auto built = config::build_record();
  EXPECT_TRUE(built.ok());
  return built.value();
}

// The key of the one embedded file whose name starts with this prefix ("/assets/window-").
std::string key_with_prefix(std::string_view prefix, std::string_view suffix = "") {
  // Collects the matches instead of stopping at the first, so that a prefix shared by two files
  // fails the check below. "/assets/event-" is such a prefix, with a .js and a .css file, and
  // needs the suffix to tell them apart.
  std::vector<std::string> found;
  for (const auto& asset : table().all()) {
    if (asset.key.starts_with(prefix) && asset.key.ends_with(suffix)) found.emplace_back(asset.key);
  }
  EXPECT_EQ(found.size(), 1u) << prefix;
  // With no match the check above has already failed; the empty string only avoids reading the
  // front of an empty vector.
  return found.empty() ? std::string() : found.front();
}

// Returns the first value under exactly this name, compared with case. An absent header and an
// empty one both give an empty string, which is why presence is tested with has_header.
std::string header(const platform::PageResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return {};
}

bool has_header(const platform::PageResponse& response, std::string_view name) {
  return std::any_of(response.headers.begin(), response.headers.end(),
                     [&](const auto& h) { return h.first == name; });
}

// Builds a policy source in the quoted form that script-src uses, from the raw bytes of a script.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The length macro counts the terminating zero, so the buffer can be read as a C string: 44
  // characters for a 32-byte digest, plus one.
  char text[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text) + "'";
}

// Turns a header into a map from directive name to its sources in their written order. A repeated
// name is reported here, since the map would otherwise keep only the later one without a trace.
std::map<std::string, std::vector<std::string>> directives(const std::string& header_value) {
  std::map<std::string, std::vector<std::string>> out;
  for (auto& d : parse_policy(header_value)) {
    EXPECT_FALSE(out.contains(d.name)) << "directive twice: " << d.name;
    out[d.name] = d.sources;
  }
  return out;
}

TEST(EmbeddedAssets, HoldTheElevenBuiltFiles) {
  std::set<std::string> prefixes;
  for (const auto& asset : table().all()) {
    EXPECT_TRUE(asset.key.starts_with("/")) << asset.key;
    EXPECT_FALSE(asset.key.ends_with("/")) << asset.key;
    // The lookup must return the very entry being visited, not an equal one, so two entries under
    // one key would fail for one of them.
    EXPECT_EQ(table().find(asset.key), &asset);
    const auto bytes = decompress(asset);
    ASSERT_TRUE(bytes.has_value()) << asset.key;
    // The recorded size is that of the decompressed file.
    EXPECT_EQ(bytes->size(), asset.size);
  }
  EXPECT_EQ(table().all().size(), 11u);
  for (auto prefix :
       {"/index.html", "/updates.html", "/about.html", "/assets/main-", "/assets/updates-", "/assets/about-",
        "/assets/updateEventsLive-", "/assets/window-", "/assets/inter-latin-"}) {
    // Names ending in a dash are followed by a part that is not fixed here, so they are matched by
    // prefix alone; the three documents are also held to .html.
    EXPECT_FALSE(key_with_prefix(prefix, std::string(prefix).ends_with("-") ? "" : ".html").empty())
        << prefix;
  }
  EXPECT_FALSE(key_with_prefix("/assets/event-", ".js").empty());
  EXPECT_FALSE(key_with_prefix("/assets/event-", ".css").empty());
  // Lookup is exact: neither a different case nor a bare slash finds the index. Falling back to a
  // document is left to PageProtocol.
  EXPECT_EQ(table().find("/INDEX.HTML"), nullptr);
  EXPECT_EQ(table().find("/"), nullptr);
  // One hash for each script: main, updates, about, updateEventsLive, window and event. The
  // stylesheet, the font and the documents have none.
  EXPECT_EQ(table().script_hashes().size(), 6u);
}

TEST(PageProtocol, AnswersEveryRequestFromTheTable) {
  const PageProtocol protocol(table(), record().policy);
  const std::string window = key_with_prefix("/assets/window-");
  // The file name without its folder, so that rows can put an encoded slash or a backslash between
  // the two.
  const std::string window_file = window.substr(std::string("/assets/").size());
  const std::string font = key_with_prefix("/assets/inter-latin-");
  const std::string css = key_with_prefix("/assets/event-", ".css");

  struct Row {
    std::string url;
    std::string served;  // key whose file is the body
    std::string type;
    bool policy;
  };
  const std::string o = "quorvel://localhost";
  // An unknown path falls back to the index, and ".." is not resolved, so "/assets/../about.html"
  // also ends there. The type follows the requested path while the policy follows the served
  // document: "/assets/missing.js" gets the index body, text/javascript and a policy header. A URL
  // with another host or scheme is answered with the index whatever its path.
  const Row rows[] = {
      {o, "/index.html", "text/html", true},
      {o + "/", "/index.html", "text/html", true},
      {o + "/index.html", "/index.html", "text/html", true},
      {o + "/updates", "/updates.html", "text/html", true},
      {o + "/updates.html/", "/updates.html", "text/html", true},
      {o + "/updates.html?x=1#top", "/updates.html", "text/html", true},
      {o + "/about", "/about.html", "text/html", true},
      {o + "/%61bout.html", "/about.html", "text/html", true},
      {o + "/./about.html", "/about.html", "text/html", true},
      {o + "//about.html", "/about.html", "text/html", true},
      {o + "/assets/../about.html", "/index.html", "text/html", true},
      {o + "/ABOUT.HTML", "/index.html", "text/html", true},
      {o + "/assets/missing.js", "/index.html", "text/javascript", true},
      {o + "/assets", "/index.html", "text/html", true},
      {o + "/%FFabout.html", "/index.html", "text/html", true},
      {o + "/assets%2F" + window_file, window, "text/javascript", false},
      {o + "/assets\\" + window_file, window, "text/javascript", false},
      {o + window + "?v=2", window, "text/javascript", false},
      {o + css, css, "text/css", false},
      {o + font, font, "application/font-woff", false},
      {"quorvel://localhost.other/about.html", "/index.html", "text/html", true},
      {"https://example.com/about.html", "/index.html", "text/html", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    const auto response = protocol.answer(row.url);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "quorvel://localhost");
    EXPECT_EQ(header(response, "Content-Type"), row.type);
    EXPECT_EQ(has_header(response, "Content-Security-Policy"), row.policy);
    // A key that is absent or cannot be decompressed becomes a text no page has, so the row fails
    // as a mismatch.
    EXPECT_EQ(response.body, read_asset(table(), row.served).value_or("<missing>"));
    // Counting the headers catches an unexpected extra one: origin and type are on each answer,
    // and the policy makes three.
    EXPECT_EQ(response.headers.size(), row.policy ? 3u : 2u);
  }
}

TEST(PageProtocol, PolicyHeaderIsTheConfiguredPolicyWithTheScriptHashes) {
  const auto configured = record().policy;
  const PageProtocol protocol(table(), configured);
  // A set, because the order of the hashes in the header is not part of what is checked; its size
  // also shows that no two scripts share a hash.
  const std::set<std::string> hashes(table().script_hashes().begin(), table().script_hashes().end());
  ASSERT_EQ(hashes.size(), 6u);

  // The last URL is a missing script that falls back to the index, so it must carry the same
  // policy as the documents.
  for (auto url : {"quorvel://localhost/", "quorvel://localhost/updates.html",
                   "quorvel://localhost/about.html", "quorvel://localhost/assets/missing.js"}) {
    SCOPED_TRACE(url);
    const auto found = directives(header(protocol.answer(url), "Content-Security-Policy"));
    ASSERT_EQ(found.size(), 8u);
    const auto& script = found.at("script-src");
    EXPECT_EQ(std::count(script.begin(), script.end(), "'self'"), 1);
    // 'self' and the six hashes.
    EXPECT_EQ(script.size(), 7u);
    // Skipping the first source relies on 'self' standing in front; in any other place it would
    // end up in the set and the comparison would fail.
    EXPECT_EQ(std::set<std::string>(script.begin() + 1, script.end()), hashes);
    EXPECT_EQ(found.at("object-src"), std::vector<std::string>{"'none'"});
    EXPECT_EQ(found.at("base-uri"), std::vector<std::string>{"'self'"});
    EXPECT_EQ(found.at("style-src"), std::vector<std::string>{"'self'"});
    // Adding the hashes must leave the other directives exactly as configured, including the order
    // of their sources.
    for (const auto& directive : configured) {
      if (directive.name != "script-src")
        EXPECT_EQ(found.at(directive.name), directive.sources) << directive.name;
    }
  }
}

TEST(PageProtocol, PolicyHashesMatchTheServedScripts) {
  // libsodium must be initialised before it hashes; it returns 0 the first time and 1 when that
  // was already done, so both are accepted.
  ASSERT_GE(sodium_init(), 0);
  const PageProtocol protocol(table(), record().policy);
  std::set<std::string> computed;
  for (const auto& asset : table().all()) {
    if (!asset.key.ends_with(".js")) continue;
    // Hashes the body as served, after decompression, because a browser computes its hash over
    // those bytes. The table's own hash list is not consulted here, which makes this an
    // independent check of it.
    const auto response = protocol.answer("quorvel://localhost" + std::string(asset.key));
    ASSERT_EQ(header(response, "Content-Type"), "text/javascript");
    computed.insert(sha256_source(response.body));
  }
  EXPECT_EQ(computed.size(), 6u);
  const auto found = directives(header(protocol.answer("quorvel://localhost/"), "Content-Security-Policy"));
  const auto& script = found.at("script-src");
  EXPECT_EQ(std::set<std::string>(script.begin() + 1, script.end()), computed);
  // 8 characters for 'sha256- with its opening quote, 44 of base64 and the closing quote make 53.
  for (const auto& hash : computed) EXPECT_EQ(hash.size(), 53u);
}

TEST(PageProtocol, DocumentsCarryNoInlineScriptsAndLoadTheirProgramAsModule) {
  const PageProtocol protocol(table(), record().policy);
  // Each document has to name its own program as well as the shared event script. The full file
  // names are looked up by prefix, so the test holds when the variable part of a name changes.
  for (auto [url, program] : {std::pair{"quorvel://localhost/index.html", "/assets/main-"},
                              std::pair{"quorvel://localhost/updates.html", "/assets/updates-"},
                              std::pair{"quorvel://localhost/about.html", "/assets/about-"}}) {
    const auto body = protocol.answer(url).body;
    EXPECT_NE(body.find("type=\"module\""), std::string::npos) << url;
    EXPECT_NE(body.find(key_with_prefix(program)), std::string::npos) << url;
    EXPECT_NE(body.find(key_with_prefix("/assets/event-", ".js")), std::string::npos) << url;
  }
}

// A table of hand-made entries, for the answers the embedded table never produces.
class FixtureTable final : public AssetTable {
 public:
  // Takes over the entries and does not change them afterwards, so the pointers from find and the
  // span from all stay valid as long as the table lives.
  explicit FixtureTable(std::vector<StoredAsset> assets) : assets_(std::move(assets)) {}
  const StoredAsset* find(std::string_view key) const override {
    for (const auto& a : assets_) {
      if (a.key == key) return &a;
    }
    return nullptr;
  }
  std::span<const StoredAsset> all() const override { return assets_; }
  // With no hashes to offer, the table adds none to a policy.
  std::span<const std::string_view> script_hashes() const override { return {}; }

 private:
  std::vector<StoredAsset> assets_;
};

TEST(PageProtocol, InternalFailuresAnswer500WithTheErrorText) {
  // Static storage keeps the bytes alive for the table entry that refers to them.
  static const unsigned char garbage[] = {0xFF, 0xFF, 0xFF, 0xFF};
  const FixtureTable empty({});
  // The entry can be found but its bytes do not decompress, which separates this failure from a
  // missing asset.
  const FixtureTable corrupt({StoredAsset{"/index.html", garbage, 10, {}}});
  struct Row {
    const AssetTable* table;
    std::string url, body;
  };
  // The two messages name different things. A missing asset is reported by the requested path,
  // without leading slash or query, even though the index was tried as well; a failed
  // decompression is reported by the key that was found, so "/x" gives "/index.html".
  const Row rows[] = {
      {&empty, "quorvel://localhost/", "asset not found: index.html"},
      {&empty, "quorvel://localhost/a/b.js?x", "asset not found: a/b.js"},
      {&corrupt, "quorvel://localhost/x", "asset could not be decompressed: /index.html"},
  };
  for (const auto& row : rows) {
    const auto response = PageProtocol(*row.table, record().policy).answer(row.url);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(header(response, "Content-Type"), "text/plain");
    // Errors carry the origin header too, so the page can read their text.
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "quorvel://localhost");
    EXPECT_EQ(response.body, row.body);
  }
}

TEST(PolicyHeader, HashesJoinScriptSrcOnce) {
  // The first hash is repeated on purpose: it may appear only once in the result.
  const std::vector<std::string_view> hashes{"'sha256-A'", "'sha256-B'", "'sha256-A'"};
  struct Row {
    std::string configured, expected;
  };
  // Covers a script-src that has 'self', one that is absent and gets created with 'self', one that
  // lacks 'self' and gets it after its existing sources, and one that already holds a hash. In the
  // last, only 'sha256-B' is appended and the existing order stays.
  const Row rows[] = {
      {"default-src 'self'; script-src 'self'",
       "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'"},
      {"default-src 'self'", "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B'"},
      {"script-src https:", "script-src https: 'self' 'sha256-A' 'sha256-B'"},
      {"script-src 'sha256-A' 'self'", "script-src 'sha256-A' 'self' 'sha256-B'"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(policy_text(with_hashes(parse_policy(row.configured), hashes)), row.expected);
  }
  // Without hashes no script-src is created and the policy comes back as it was.
  EXPECT_EQ(policy_text(with_hashes(parse_policy("style-src 'self'"), {})), "style-src 'self'");
  // Empty directives and repeated spaces disappear in parsing, so the printed text is the normal
  // form.
  EXPECT_EQ(policy_text(parse_policy("  a  b ;; c d e ; ")), "a b; c d e");
}

TEST(PageProtocol, HandlerFromTheRecordServesTheMainPage) {
  // The handler is given only the record, so serving the index shows that it works on the embedded
  // table.
  const auto handler = make_page_protocol_handler(record());
  const auto response = handler("quorvel://localhost/");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, read_asset(table(), "/index.html").value());
}

}  // namespace
}  // namespace quorvel::hosting
