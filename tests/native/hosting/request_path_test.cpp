/*
 * Checks the two steps from a request URL to a table key. requested_path removes the origin, query
 * and fragment and decodes percent escapes; asset_key then splits the result into segments and
 * joins them again behind a leading slash. Each step has its own table.
 */
#include <gtest/gtest.h>

#include "hosting/request_path.hpp"

namespace quorvel::hosting {
namespace {

// U+FFFD in UTF-8, expected where a decoded byte is not valid UTF-8.
const std::string kFFFD = "\xEF\xBF\xBD";

TEST(RequestPath, FromUrlToRequestedPath) {
  struct Row {
    std::string url, expected;
  };
  // One slash is removed at each end, and before decoding: "//x" keeps one, and "%2F" survives as
  // "/". Malformed escapes such as "%zz" stay as text. Scheme and host ignore case, while another
  // host or a port leads to the index.
  const Row rows[] = {
      {"quorvel://localhost", "index.html"},
      {"quorvel://localhost/", "index.html"},
      {"quorvel://localhost/updates.html/", "updates.html"},
      {"quorvel://localhost/updates.html//", "updates.html/"},
      {"quorvel://localhost/updates.html?x=1#top", "updates.html"},
      {"quorvel://localhost/a#x?y", "a"},
      {"quorvel://localhost/a?x=/b/", "a"},
      {"quorvel://localhost/?x", "index.html"},
      {"quorvel://localhost/assets%2Fwindow.js", "assets/window.js"},
      {"quorvel://localhost/%61bout.html", "about.html"},
      {"quorvel://localhost/%zz%4", "%zz%4"},
      {"quorvel://localhost/%FFx", kFFFD + "x"},
      {"quorvel://localhost/%E2%82%AC", "\xE2\x82\xAC"},
      {"quorvel://localhost/%2F", "/"},
      {"quorvel://localhost//x", "/x"},
      {"QUORVEL://LocalHost/about.html", "about.html"},
      {"quorvel://localhost.other/about.html", "index.html"},
      {"quorvel://localhost:8080/about.html", "index.html"},
      {"https://example.com/about.html", "index.html"},
      {"", "index.html"},
  };
  for (const auto& row : rows) EXPECT_EQ(requested_path(row.url), row.expected) << row.url;
}

TEST(RequestPath, AssetKeyFromSegments) {
  struct Row {
    std::string requested, expected;
  };
  // Backslashes separate like slashes, and empty or "." segments are dropped, so "a//./b/" becomes
  // "/a/b". ".." is kept as an ordinary segment, and case is preserved.
  const Row rows[] = {
      {"index.html", "/index.html"},
      {"assets/x.js", "/assets/x.js"},
      {"assets\\x.js", "/assets/x.js"},
      {"a//./b/", "/a/b"},
      {"./a/.", "/a"},
      {"../a", "/../a"},
      {"assets/../about.html", "/assets/../about.html"},
      {"", "/"},
      {".", "/"},
      {"\\\\", "/"},
      {"About.HTML", "/About.HTML"},
  };
  for (const auto& row : rows) EXPECT_EQ(asset_key(row.requested), row.expected) << row.requested;
}

}  // namespace
}  // namespace quorvel::hosting
