/*
 * Checks how a content type is chosen from a path and a body. One table drives content_type
 * through its three stages in order: text-like extensions that settle the answer without regard to
 * the body, then the leading bytes of the body, then the remaining extensions with text/html as
 * the last resort. A second test calls sniff_content_type directly to see the signature stage
 * alone, where no match is an empty optional.
 */
#include <gtest/gtest.h>

#include <string>

#include "hosting/content_type.hpp"

namespace quorvel::hosting {
namespace {

using namespace std::string_literals;

TEST(ContentType, ExtensionThenSignatureThenFallback) {
  const std::string png = "\x89PNG\r\n\x1A\n rest"s;
  struct Row {
    std::string path, body, expected;
  };
  // A literal that starts with a zero byte needs the s suffix, because a plain literal converted
  // to std::string stops at its first zero. The wasm and mp4 bodies are written as two adjacent
  // literals since a hex escape takes in every hex digit that follows, so the a of asm or the f of
  // ftyp would otherwise join it.
  const Row rows[] = {
      // text kinds decide at once, whatever the body
      {"a.css", png, "text/css"},
      {"a.less", "", "text/css"},
      {"a.sass", "", "text/css"},
      {"a.styl", "", "text/css"},
      {"a.csv", "", "text/csv"},
      {"a.html", png, "text/html"},
      {"ABOUT.HTML", "", "text/html"},
      {"a.js", "<!doctype html>", "text/javascript"},
      {"a.JS", "", "text/javascript"},
      {"a.mjs", "", "text/javascript"},
      {"a.json", "", "application/json"},
      {"a.jsonld", "", "application/ld+json"},
      {"a.svg", "", "image/svg+xml"},
      {"a.txt", png, "text/plain"},
      // then the body's signature
      {"updates", "<!doctype html>\n<html>", "text/html"},
      {"x", "  \n<HTML lang=en>", "text/html"},
      {"x", "<?xml version=\"1.0\"?>", "text/xml"},
      {"x", "#!/bin/sh\n", "text/x-shellscript"},
      {"font.woff2", "wOF2\x00\x01", "application/font-woff"},
      {"font", "wOFF\x00\x01", "application/font-woff"},
      {"font", "\x00\x01\x00\x00\x00\x10"s, "application/font-sfnt"},
      {"font", "OTTO\x00", "application/font-sfnt"},
      {"image", png, "image/png"},
      {"a.ico", png, "image/png"},
      {"image", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"image", "GIF89a", "image/gif"},
      {"image", "RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"a.zip", "PK\x03\x04", "application/zip"},
      {"a.gz", "\x1F\x8B\x08", "application/gzip"},
      {"a.pdf", "%PDF-1.7", "application/pdf"},
      {"a.wasm",
       "\x00"
       "asm\x01\x00\x00\x00"s,
       "application/wasm"},
      {"movie",
       "\x00\x00\x00\x18"
       "ftypisom"s,
       "video/mp4"},
      {"a.exe", "MZ\x90\x00"s, "application/vnd.microsoft.portable-executable"},
      // then the remaining extensions, then text/html
      {"a.bin", "plain words", "application/octet-stream"},
      {"a.ico", "plain", "image/vnd.microsoft.icon"},
      {"a.mp4", "plain", "video/mp4"},
      {"a.rtf", "plain", "application/rtf"},
      {"a.unknown", "plain words", "text/html"},
      {"noextension", "", "text/html"},
      {"about.html?x", "<!DOCTYPE html>", "text/html"},
  };
  for (const auto& row : rows) EXPECT_EQ(content_type(row.path, row.body), row.expected) << row.path;
}

TEST(ContentType, ShortTagPrefixesAreNotHtml) {
  // A tag matches only when its name ends there: "<a " with a space is HTML, while "<abbr>" merely
  // begins with the same letter.
  EXPECT_EQ(sniff_content_type("<abbr>"), std::nullopt);
  EXPECT_EQ(sniff_content_type("<a href=x>"), "text/html");
  EXPECT_EQ(sniff_content_type(""), std::nullopt);
}

}  // namespace
}  // namespace quorvel::hosting
