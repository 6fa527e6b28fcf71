/*
 * Chooses the media type of a page file from its path's extension and its bytes. In content_type a
 * known text extension decides at once; otherwise the body is tried against byte signatures and
 * then, in sniff_text, against markup openings. The remaining extensions count only after that,
 * and text/html is the last resort. The tables are constant and nothing is kept between calls.
 */
#include "hosting/content_type.hpp"

#include <array>
#include <cctype>

namespace quorvel::hosting {
namespace {

struct Named {
  std::string_view extension;
  std::string_view type;
};

// Consulted before the body, because content could mislead here: an SVG opening with "<?xml" would
// otherwise be served as text/xml.
constexpr std::array kTextKinds{
    Named{"css", "text/css"},          Named{"less", "text/css"},
    Named{"sass", "text/css"},         Named{"styl", "text/css"},
    Named{"csv", "text/csv"},          Named{"html", "text/html"},
    Named{"js", "text/javascript"},    Named{"mjs", "text/javascript"},
    Named{"json", "application/json"}, Named{"jsonld", "application/ld+json"},
    Named{"svg", "image/svg+xml"},     Named{"txt", "text/plain"},
};

// Consulted only when the body told nothing, so an "ico" file holding PNG bytes becomes image/png.
constexpr std::array kOtherKinds{
    Named{"bin", "application/octet-stream"},
    Named{"ico", "image/vnd.microsoft.icon"},
    Named{"mp4", "video/mp4"},
    Named{"rtf", "application/rtf"},
};

// A file signature: bytes expected at an offset of the body.
struct Signature {
  std::size_t offset;
  // The sv suffix keeps embedded NUL bytes; built from a plain char pointer, an entry starting
  // with NUL would be empty and match every body.
  std::string_view bytes;
  std::string_view type;
};

using namespace std::string_view_literals;

// Order matters where one signature is a prefix of another's container (RIFF, ftyp).
constexpr std::array kSignatures{
    // images
    Signature{0, "\x89PNG\r\n\x1A\n"sv, "image/png"},
    Signature{0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{8, "WEBP"sv, "image/webp"},
    Signature{0, "BM"sv, "image/bmp"},
    Signature{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    Signature{0, "II*\x00"sv, "image/tiff"},
    Signature{0, "MM\x00*"sv, "image/tiff"},
    Signature{4, "ftypavif"sv, "image/avif"},
    Signature{4, "ftypheic"sv, "image/heif"},
    Signature{0, "8BPS"sv, "image/vnd.adobe.photoshop"},
    // fonts
    Signature{0, "wOFF"sv, "application/font-woff"},
    Signature{0, "wOF2"sv, "application/font-woff"},
    Signature{0, "\x00\x01\x00\x00\x00"sv, "application/font-sfnt"},
    Signature{0, "OTTO"sv, "application/font-sfnt"},
    // audio
    Signature{0, "ID3"sv, "audio/mpeg"},
    Signature{0, "\xFF\xFB"sv, "audio/mpeg"},
    Signature{0, "OggS"sv, "audio/ogg"},
    Signature{0, "fLaC"sv, "audio/x-flac"},
    Signature{8, "WAVE"sv, "audio/x-wav"},
    Signature{4, "ftypM4A"sv, "audio/m4a"},
    // video
    Signature{8, "AVI "sv, "video/x-msvideo"},
    Signature{0, "\x1A\x45\xDF\xA3"sv, "video/webm"},
    Signature{4, "ftypqt"sv, "video/quicktime"},
    Signature{4, "ftyp"sv, "video/mp4"},
    // archives
    Signature{0, "PK\x03\x04"sv, "application/zip"},
    Signature{0, "\x1F\x8B"sv, "application/gzip"},
    Signature{0, "BZh"sv, "application/x-bzip2"},
    Signature{0, "7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"},
    Signature{0, "Rar!\x1A\x07"sv, "application/vnd.rar"},
    Signature{0,
              "\xFD"
              "7zXZ\x00"sv,
              "application/x-xz"},
    Signature{0, "\x28\xB5\x2F\xFD"sv, "application/zstd"},
    Signature{257, "ustar"sv, "application/x-tar"},
    // documents
    Signature{0, "%PDF"sv, "application/pdf"},
    Signature{0, "{\\rtf"sv, "application/rtf"},
    Signature{0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv, "application/x-ole-storage"},
    // executables
    Signature{0,
              "\x7F"
              "ELF"sv,
              "application/x-executable"},
    Signature{0, "MZ"sv, "application/vnd.microsoft.portable-executable"},
    Signature{0,
              "\x00"
              "asm"sv,
              "application/wasm"},
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The prefix must already be lower case; only as much text as it covers is copied, not the whole
// body.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == prefix;
}

// Markup and script text recognised after leading white space.
std::optional<std::string_view> sniff_text(std::string_view body) {
  // Tested before the byte-order mark and white space are skipped, so "#!" counts only at the very
  // first byte.
  if (body.starts_with("#!")) return "text/x-shellscript";
  // The UTF-8 byte-order mark is not in the white-space set below, so left in place it would hide
  // the markup behind it.
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  const size_t start = body.find_first_not_of(" \t\r\n\f");
  if (start == std::string_view::npos) return std::nullopt;
  body.remove_prefix(start);
  if (body.starts_with("<?xml")) return "text/xml";
  for (std::string_view tag :
       {"<!doctype html", "<html", "<head", "<body", "<script", "<iframe", "<h1", "<div", "<font", "<table",
        "<a", "<style", "<title", "<b", "<br", "<p", "<!--"}) {
    if (!starts_with_ignoring_case(body, tag)) continue;
    // The tag must end here: "<a" does not recognise "<abbr".
    if (tag == "<!--") return "text/html";
    // A body that ends right after the tag is not recognised. For "<br>", the entry "<b" finds 'r'
    // next, so the loop goes on to "<br", which finds '>'.
    if (body.size() > tag.size()) {
      const char next = body[tag.size()];
      if (next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r') return "text/html";
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> sniff_content_type(std::string_view body) {
  for (const auto& signature : kSignatures) {
    // The length test comes first because substr throws when the offset lies past the end; "ustar"
    // at 257 needs 262 bytes.
    if (body.size() >= signature.offset + signature.bytes.size() &&
        body.substr(signature.offset, signature.bytes.size()) == signature.bytes) {
      return signature.type;
    }
  }
  return sniff_text(body);
}

std::string content_type(std::string_view requested_path, std::string_view body) {
  const size_t dot = requested_path.rfind('.');
  // Without a dot the whole path serves as the extension, so "/about" matches no table and the
  // body decides.
  const std::string extension =
      lower(dot == std::string_view::npos ? requested_path : requested_path.substr(dot + 1));
  for (const auto& kind : kTextKinds) {
    if (extension == kind.extension) return std::string(kind.type);
  }
  if (const auto sniffed = sniff_content_type(body); sniffed && *sniffed != "text/plain") {
    return std::string(*sniffed);
  }
  for (const auto& kind : kOtherKinds) {
    if (extension == kind.extension) return std::string(kind.type);
  }
  // Reached when neither name nor content is recognised, also with an empty body: "/about" without
  // bytes gives text/html.
  return "text/html";
}

}  // namespace quorvel::hosting
