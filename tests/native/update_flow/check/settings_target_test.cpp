/*
 * Checks how the update settings file is read and how an endpoint address is filled in for the
 * running build. Settings text is parsed first and its endpoint list is judged in a second step,
 * so a file can be valid and still replace nothing. A platform target, made of system,
 * architecture and bundle type, then supplies both the values for the address placeholders and the
 * keys for a manifest's platform entries. Most checks are tables of input and expected result; the
 * rest use a temporary folder or the target of the test program itself.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "update_flow/check/platform_target.hpp"
#include "update_flow/check/settings.hpp"
#include "update_flow/fixtures.hpp"

namespace quorvel::update_flow {
namespace {

using Endpoints = std::optional<std::vector<std::string>>;

TEST(UpdateSettings, FileValidityAndEndpointReplacement) {
  struct Case {
    std::string text;
    bool valid;
    Endpoints replacement;
  };
  const Endpoints none;
  // A wrong type rejects the whole file, whereas a string that is no usable https address only
  // discards the list. So the entry 3 makes the file invalid, but port 99999, above the limit of
  // 65535, leaves it valid without a replacement. Null counts as not set for endpoints and
  // strictness, yet is refused for automatic. A repeated key or text after the object is also
  // refused, while unknown members are ignored.
  const Case cases[] = {
      {R"({})", true, none},
      {R"({"endpoints":["https://a.test/x.json"]})", true, Endpoints{{"https://a.test/x.json"}}},
      {R"({"endpoints":["https://a.test/1","HTTPS://b.test:8443/2?q=1"]})", true,
       Endpoints{{"https://a.test/1", "HTTPS://b.test:8443/2?q=1"}}},
      {R"(  {"endpoints":["https://a.test/x.json"],"automatic":true,"strictness":"x","other":[1]}  )"
       "\n",
       true, Endpoints{{"https://a.test/x.json"}}},
      {R"({"endpoints":null,"strictness":null})", true, none},
      // every entry must be an absolute https URL, else the whole list is ignored
      {R"({"endpoints":["https://a.test/x.json","http://b.test/x.json"]})", true, none},
      {R"({"endpoints":[]})", true, none},
      {R"({"endpoints":["/relative/x.json"]})", true, none},
      {R"({"endpoints":["https:///nohost"]})", true, none},
      {R"({"endpoints":["https://a.test:99999/x"]})", true, none},
      {R"({"endpoints":["https://a b.test/x"]})", true, none},
      {R"({"endpoints":["ftp://a.test/x"]})", true, none},
      // invalid files: the whole file counts as absent
      {R"({"endpoints":"https://a.test/x.json"})", false, none},
      {R"({"endpoints":["https://a.test/x.json", 3]})", false, none},
      {R"({"automatic":"true","endpoints":["https://a.test/x.json"]})", false, none},
      {R"({"automatic":null})", false, none},
      {R"({"strictness":1})", false, none},
      {R"({"endpoints":["https://a.test/1"],"endpoints":["https://a.test/2"]})", false, none},
      {R"({"endpoints":["https://a.test/1"]} {})", false, none},
      {R"({"endpoints":["https://a.test/1"]} x)", false, none},
      {R"(["https://a.test/1"])", false, none},
      {R"()", false, none},
      {R"({"endpoints":["https://a.test/1"])", false, none},
  };
  for (const auto& c : cases) {
    const auto settings = parse_update_settings(c.text);
    EXPECT_EQ(settings.has_value(), c.valid) << c.text;
    // Settings are dereferenced only if parsing succeeded; a rejected file is expected to give no
    // replacement, just like a valid one without a usable list.
    EXPECT_EQ(settings ? replacement_endpoints(*settings) : std::nullopt, c.replacement) << c.text;
  }
}

TEST(UpdateSettings, ReadFromTheApplicationDataDirectory) {
  const TempDir temp;
  const auto& dir = temp.path();
  EXPECT_FALSE(read_update_settings(dir).has_value()) << "missing file";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(dir / kUpdateSettingsFile) << R"({"endpoints":["https://a.test/x.json"]})";
  const auto settings = read_update_settings(dir);
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->endpoints, (std::vector<std::string>{"https://a.test/x.json"}));
  // The file has to go first, as a directory cannot be created under a name that a file still
  // holds.
  std::filesystem::remove(dir / kUpdateSettingsFile);
  std::filesystem::create_directory(dir / kUpdateSettingsFile);  // unreadable as a file
  EXPECT_FALSE(read_update_settings(dir).has_value());
}

TEST(PlatformTarget, PlaceholderFilling) {
  const PlatformTarget windows{"windows", "x86_64", "msi"};
  const PlatformTarget linux_build{"linux", "x86_64", "appimage"};
  struct Case {
    std::string url;
    PlatformTarget target;
    std::string version;
    std::string filled;
  };
  // Only the version is shown being encoded: "1.0.0-rc.1+build.5" becomes "1.0.0-rc.1%2Bbuild.5",
  // since a plus sign in a query is often read as a space. Spaces, slashes and percent signs in it
  // pass through unchanged. A name with blanks inside its braces is no placeholder and stays in
  // the address as written.
  const Case cases[] = {
      {"https://u.test/{{target}}/{{arch}}/{{current_version}}", windows, "0.2.0",
       "https://u.test/windows/x86_64/0.2.0"},
      {"https://u.test/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/"
       "%7B%7Bbundle_type%7D%7D",
       windows, "0.2.0", "https://u.test/windows/x86_64/0.2.0/msi"},
      {"https://u.test/latest.json?t={{target}}&a={{arch}}&v={{current_version}}&b={{bundle_type}}",
       linux_build, "0.2.0", "https://u.test/latest.json?t=linux&a=x86_64&v=0.2.0&b=appimage"},
      // only the upper-case hex form of the encoded braces is matched
      {"https://u.test/%7b%7btarget%7d%7d/{{target}}", windows, "0.2.0",
       "https://u.test/%7b%7btarget%7d%7d/windows"},
      // every occurrence, mixed forms
      {"https://u.test/{{arch}}-{{arch}}/%7B%7Barch%7D%7D", windows, "0.2.0",
       "https://u.test/x86_64-x86_64/x86_64"},
      // the version is percent-encoded: "+", control bytes, DEL and bytes from 0x80 up
      {"https://u.test/{{current_version}}", windows, "1.0.0-rc.1+build.5",
       "https://u.test/1.0.0-rc.1%2Bbuild.5"},
      {"https://u.test/{{current_version}}", windows, std::string("1 \x01\x7F\xC3\xA9/%"),
       "https://u.test/1 %01%7F%C3%A9/%"},
      {"https://u.test/{{bundle_type}}", PlatformTarget{"windows", "x86_64", "unknown"}, "0.2.0",
       "https://u.test/unknown"},
      {"https://u.test/{{ target }}", windows, "0.2.0", "https://u.test/{{ target }}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fill_endpoint_placeholders(c.url, c.target, c.version), c.filled) << c.url;
}

TEST(PlatformTarget, KeysAndBundleMarker) {
  // The key with the bundle type comes before the general one, so order matters in this
  // comparison. An unknown type adds no key of its own, which leaves just "windows-x86_64".
  EXPECT_EQ(platform_keys({"windows", "x86_64", "msi"}),
            (std::vector<std::string>{"windows-x86_64-msi", "windows-x86_64"}));
  EXPECT_EQ(platform_keys({"windows", "x86_64", "unknown"}), (std::vector<std::string>{"windows-x86_64"}));

  const std::string prefix = "__QUORVEL_BUNDLE_TYPE__";
  // The marker is a fixed prefix followed by a three-letter code, and some codes stand for longer
  // names: "nsi" gives "nsis" and "app" gives "appimage". The match is exact, so "msix" is unknown
  // although it begins with "msi".
  EXPECT_EQ(bundle_type_from_marker(prefix + "msi"), "msi");
  EXPECT_EQ(bundle_type_from_marker(prefix + "nsi"), "nsis");
  EXPECT_EQ(bundle_type_from_marker(prefix + "deb"), "deb");
  EXPECT_EQ(bundle_type_from_marker(prefix + "rpm"), "rpm");
  EXPECT_EQ(bundle_type_from_marker(prefix + "app"), "appimage");
  EXPECT_EQ(bundle_type_from_marker(prefix + "zzz"), "unknown");
  EXPECT_EQ(bundle_type_from_marker(prefix + "msix"), "unknown");
  EXPECT_EQ(bundle_type_from_marker("__OTHER_PREFIX_________msi"), "unknown");

  EXPECT_EQ(bundle_type_from_marker(prefix + "bin"), "unknown");

  // This build: Linux on x86_64, a plain program file unless it runs as an AppImage.
  ::unsetenv("APPIMAGE");
  // APPIMAGE is cleared beforehand because the result depends on the environment: a test run
  // started from within an AppImage would otherwise report that bundle type.
  const auto target = this_build_target();
  EXPECT_EQ(target.target, "linux");
  EXPECT_EQ(target.arch, "x86_64");
  EXPECT_EQ(target.bundle_type, "unknown");
  EXPECT_EQ(compiled_bundle_marker(), prefix + "bin");
  EXPECT_EQ(platform_keys(target), std::vector<std::string>{"linux-x86_64"});
  // Unlike in the platform keys, an unknown bundle type is not dropped here but written into the
  // address as the word "unknown".
  EXPECT_EQ(fill_endpoint_placeholders(
                "https://u.test/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}", target, "0.2.0"),
            "https://u.test/linux/x86_64/0.2.0/unknown");
}

// A Linux program asks for the AppImage entry exactly when it runs as an AppImage.
TEST(PlatformTarget, LinuxBundleTypeFollowsHowTheProgramWasStarted) {
  struct Case {
    const char* marked;
    bool runs_as_appimage;
    const char* bundle_type;
  };
  // Running as an AppImage overrides whatever the marker says, so even "rpm" becomes "appimage".
  // In the other direction, a program marked "appimage" that was started as a plain file counts as
  // "unknown", while "deb" keeps its own type.
  const Case cases[] = {
      {"unknown", false, "unknown"},  {"unknown", true, "appimage"}, {"appimage", false, "unknown"},
      {"appimage", true, "appimage"}, {"deb", false, "deb"},         {"rpm", true, "appimage"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linux_bundle_type(c.marked, c.runs_as_appimage), c.bundle_type)
        << c.marked << (c.runs_as_appimage ? " as AppImage" : "");
  }
}

}  // namespace
}  // namespace quorvel::update_flow
