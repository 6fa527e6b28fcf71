/*
 * Checks the configuration record that build_record() makes from the compiled-in constants, and
 * the refusal of malformed constants. The first group of tests reads one part of the record each:
 * identity, window, policy, updater settings, access table and permissions. The second group
 * copies Constants::compiled_in(), changes a field and builds again, with update keys either made
 * by the minisign tool or assembled from text through the base64 helper. Nothing is shared between
 * tests, since each builds its own record.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/config.hpp"
#include "config/constants_check.hpp"
#include "config/origins.hpp"

namespace quorvel::config {
namespace {

// Base64 of a public-key file written by the minisign tool; padded or not.
std::string minisign_public_key_base64(bool padded) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // key files.
  const auto dir =
      std::filesystem::temp_directory_path() / ("quorvel-config-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto pub = dir / "key.pub";
  const auto sec = dir / "key.sec";
  // -W makes a key without a password, so the tool does not stop to ask for one, and -f overwrites
  // files left by an earlier run. The quotes keep a temporary path with spaces in one piece.
  const std::string command =
      "minisign -G -W -f -p '" + pub.string() + "' -s '" + sec.string() + "' >/dev/null 2>&1";
  // A failed run gives an empty string, which the caller must check before using the result as a
  // key.
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(pub, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // The bytes are already in memory, so the folder can go, and the secret key with it.
  std::filesystem::remove_all(dir);
  const std::string file = bytes.str();
  const int variant = padded ? sodium_base64_VARIANT_ORIGINAL : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  // The length from libsodium includes the terminating zero: 3 bytes need 4 characters and get 5.
  // The resize below drops that last one, which would otherwise be part of the string.
  std::string encoded(sodium_base64_encoded_len(file.size(), variant), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(file.data()),
                    file.size(), variant);
  encoded.resize(encoded.size() - 1);  // terminating zero
  return encoded;
}

// Padded form only. Used to wrap hand-written key file text, so that a test can spoil one detail
// of it.
std::string base64(const std::string& bytes) {
  std::string encoded(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(encoded.size() - 1);
  return encoded;
}

// Uses EXPECT because ASSERT returns without a value and so cannot stand in a function that
// returns a record. The message asks for error() only when the build failed.
Record compiled_in_record() {
  auto record = build_record();
  EXPECT_TRUE(record.ok()) << (record.ok() ? "" : record.error().message);
  return record.value();
}

// The first half compares with the version this build was given; the second sets 0.2.0 itself,
// which proves that the version comes from the constants and is not fixed in the record.
TEST(ConfigRecord, IdentityFollowsTheBuildVersion) {
  const auto record = compiled_in_record();
  EXPECT_EQ(record.identity.product_name, "Quorvel");
  EXPECT_EQ(record.identity.version, QUORVEL_VERSION_TEXT);
  EXPECT_EQ(record.identity.identifier, "app.quorvel");
  EXPECT_EQ(record.identity.package_name, "quorvel");
  EXPECT_EQ(record.identity.company_name, "quorvel");

  auto constants = Constants::compiled_in();
  constants.version = "0.2.0";
  auto built = build_record(constants);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built.value().identity.version, "0.2.0");
}

TEST(ConfigRecord, MainWindowIsTheOnlyConfiguredWindow) {
  const auto record = compiled_in_record();
  // Must stop the test on a wrong count, because the next line takes the first element.
  ASSERT_EQ(record.windows.size(), 1u);
  const auto& w = record.windows[0];
  const auto& d = w.description;
  EXPECT_EQ(d.label, "main");
  EXPECT_EQ(d.page, "index.html");
  EXPECT_EQ(d.title, "Quorvel");
  EXPECT_EQ(d.inner_size.width, 1280);
  EXPECT_EQ(d.inner_size.height, 800);
  ASSERT_TRUE(d.min_inner_size.has_value());
  EXPECT_EQ(d.min_inner_size->width, 1024);
  EXPECT_EQ(d.min_inner_size->height, 640);
  EXPECT_FALSE(d.max_inner_size.has_value());
  EXPECT_FALSE(d.visible);
  EXPECT_TRUE(d.centered);
  EXPECT_TRUE(d.resizable && d.maximizable && d.minimizable && d.closable && d.focused && d.decorations);
  EXPECT_FALSE(d.owner_label.has_value());
  EXPECT_FALSE(d.own_menu.has_value());
  EXPECT_TRUE(w.focusable);
  EXPECT_FALSE(w.maximized || w.fullscreen || w.always_on_top || w.transparent ||
               w.visible_on_all_workspaces || w.content_protected);
  EXPECT_FALSE(w.theme.has_value());
  EXPECT_FALSE(w.background_color.has_value());
  EXPECT_EQ(record.window_descriptions().size(), 1u);
}

// Compares the whole policy in one step, so an extra directive or source fails the test just as a
// missing one does.
TEST(ConfigRecord, PolicyHasExactlyTheEightDirectives) {
  const Policy expected{
      {"default-src", {"'self'", "customprotocol:", "asset:"}},
      {"base-uri", {"'self'"}},
      {"connect-src", {"ipc:", "http://ipc.localhost"}},
      {"font-src", {"'self'"}},
      {"img-src", {"'self'", "asset:", "http://asset.localhost", "blob:", "data:"}},
      {"object-src", {"'none'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'"}},
  };
  EXPECT_EQ(compiled_in_record().policy, expected);
  EXPECT_EQ(kIpcHttpOrigin, "http://ipc.localhost");
  EXPECT_EQ(kAssetHttpOrigin, "http://asset.localhost");
}

TEST(ConfigRecord, UpdaterSettingsAsTheUpdateFlowReadsThem) {
  const auto updater = compiled_in_record().updater;
  EXPECT_EQ(updater.endpoints,
            std::vector<std::string>{"https://releases.quorvel.app/quorvel/updates/latest.json"});
  EXPECT_EQ(updater.pubkey, QUORVEL_UPDATER_PUBKEY_TEXT);
  EXPECT_EQ(updater.windows_install_mode, "passive");
}

// Each row gives the expected answer for the three windows. An unlisted command is refused
// everywhere, and close_window is the one real command here that main may not call.
TEST(ConfigRecord, AccessTableAsResolved) {
  const auto access = compiled_in_record().access;
  struct Row {
    const char* command;
    bool main, updates, about;
  };
  const Row rows[] = {
      {"check_for_update", true, true, false}, {"download_update", true, true, false},
      {"install_update", true, true, false},   {"listen", true, true, false},
      {"unlisten", true, true, false},         {"emit", true, true, false},
      {"emit_to", true, true, false},          {"restart", true, true, false},
      {"close_window", false, true, true},     {"no_such_command", false, false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(access.allows(row.command, "main"), row.main) << row.command;
    EXPECT_EQ(access.allows(row.command, "updates"), row.updates) << row.command;
    EXPECT_EQ(access.allows(row.command, "about"), row.about) << row.command;
    // An empty label has no rights, and labels are matched by exact case: "Main" gets nothing even
    // where "main" is allowed.
    EXPECT_FALSE(access.allows(row.command, "")) << row.command;
    EXPECT_FALSE(access.allows(row.command, "Main")) << row.command;
  }
}

// Checked by position, so reordering the permissions fails here too.
TEST(ConfigRecord, ThreePermissionsEachAllowOneCommand) {
  const auto permissions = compiled_in_record().permissions;
  ASSERT_EQ(permissions.size(), 3u);
  EXPECT_EQ(permissions[0].name, "allow-check-for-update");
  EXPECT_EQ(permissions[0].command, "check_for_update");
  EXPECT_EQ(permissions[1].name, "allow-download-update");
  EXPECT_EQ(permissions[1].command, "download_update");
  EXPECT_EQ(permissions[2].name, "allow-install-update");
  EXPECT_EQ(permissions[2].command, "install_update");
}

TEST(ConfigConstants, ReleaseKeyIsTheDocumentedShape) {
  const std::string key = QUORVEL_UPDATER_PUBKEY_TEXT;
  // check_updater_pubkey() answers a complaint, or nullopt when the key is accepted.
  EXPECT_EQ(check_updater_pubkey(key), std::nullopt);
  if (std::string(QUORVEL_UPDATER_PUBKEY_TEXT)
          .rfind("dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEVF", 0) == 0) {
    // The release key itself: 152 characters, no padding.
    EXPECT_EQ(key.size(), 152u);
    // 152 is a multiple of 4: 38 groups carry exactly 114 bytes, so this key looks the same in the
    // padded and unpadded forms.
    EXPECT_EQ(key.find('='), std::string::npos);
  }
}

TEST(ConfigConstants, KeysMadeByMinisignAreAccepted) {
  // Skips rather than fails on a machine without the tool, since the keys are generated at run
  // time.
  if (std::system("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign not installed";
  for (bool padded : {false, true}) {
    const auto key = minisign_public_key_base64(padded);
    // Catches a failed minisign run here, before an empty key reaches the checks below.
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(check_updater_pubkey(key), std::nullopt) << key;
    auto constants = Constants::compiled_in();
    constants.updater_pubkey = key;
    EXPECT_TRUE(build_record(constants).ok());
    // A list: the signing key and a spare.
    constants.updater_pubkey = key + "," + QUORVEL_UPDATER_PUBKEY_TEXT;
    EXPECT_TRUE(build_record(constants).ok());
  }
}

// Each row spoils one constant and expects build_record() to refuse the whole record.
TEST(ConfigConstants, MalformedConstantsFailTheBuildOfTheRecord) {
  const std::string good_key_line = "RWRbKrSUqOG97hHF70M9McpUya6POm/2nrNQDFo2JtdNnACT/sH1Tm8C";
  const std::string good_comment = "untrusted comment: minisign public key: EEBDE1A894B42A5B";
  struct Row {
    const char* what;
    Constants constants;
  };
  // Sets a good version first and applies the row's change last, so that a version row can still
  // replace it and the other rows do not depend on the version of this build.
  auto with = [](auto change) {
    Constants c = Constants::compiled_in();
    c.version = "0.2.0";
    change(c);
    return c;
  };
  const Row rows[] = {
      {"two-part version", with([](Constants& c) { c.version = "0.2"; })},
      {"leading zero", with([](Constants& c) { c.version = "01.2.0"; })},
      {"empty version", with([](Constants& c) { c.version = ""; })},
      {"words", with([](Constants& c) { c.version = "latest"; })},
      {"plain http endpoint",
       with([](Constants& c) { c.updater_endpoint = "http://releases.quorvel.app/x.json"; })},
      {"no scheme", with([](Constants& c) { c.updater_endpoint = "releases.quorvel.app/x.json"; })},
      {"space in URL", with([](Constants& c) { c.updater_endpoint = "https://releases.quorvel.app/a b"; })},
      {"no host", with([](Constants& c) { c.updater_endpoint = "https:///latest.json"; })},
      {"empty key", with([](Constants& c) { c.updater_pubkey = ""; })},
      {"not Base64", with([](Constants& c) { c.updater_pubkey = "not base64!"; })},
      {"one line", with([&](Constants& c) { c.updater_pubkey = base64(good_comment + "\n"); })},
      {"no final line feed",
       with([&](Constants& c) { c.updater_pubkey = base64(good_comment + "\n" + good_key_line); })},
      {"identifier mismatch", with([&](Constants& c) {
         // Only the last digit of the identifier differs from good_comment (C for B) while the key
         // line is unchanged, so the refusal must come from comparing the two.
         c.updater_pubkey =
             base64("untrusted comment: minisign public key: EEBDE1A894B42A5C\n" + good_key_line + "\n");
       })},
      {"short key",
       with([&](Constants& c) { c.updater_pubkey = base64(good_comment + "\nRWRbKrSUqOG97g==\n"); })},
      {"empty entry in a key list",
       with([&](Constants& c) { c.updater_pubkey = std::string(QUORVEL_UPDATER_PUBKEY_TEXT) + ","; })},
      {"second key of a list malformed", with([&](Constants& c) {
         // The first entry is good, so this row is refused only if the entries after it are
         // checked as well.
         c.updater_pubkey = std::string(QUORVEL_UPDATER_PUBKEY_TEXT) + "," + base64(good_comment + "\n");
       })},
      {"not Ed25519", with([&](Constants& c) {
         // Same bytes with the tag "ED" in place of "Ed".
         c.updater_pubkey =
             base64(good_comment + "\nRURbKrSUqOG97hHF70M9McpUya6POm/2nrNQDFo2JtdNnACT/sH1Tm8C\n");
       })},
  };
  for (const auto& row : rows) {
    const auto record = build_record(row.constants);
    ASSERT_FALSE(record.ok()) << row.what;
    // rfind with position 0 matches at the start only, so the message has to begin with this
    // prefix, not merely contain it.
    EXPECT_EQ(record.error().message.rfind("malformed configuration: ", 0), 0u) << record.error().message;
  }
  // The well-formed counterpart of the rows above.
  EXPECT_EQ(check_updater_pubkey(base64(good_comment + "\n" + good_key_line + "\n")), std::nullopt);
}

}  // namespace
}  // namespace quorvel::config
