#include "update_flow/check/platform_target.hpp"

#include <array>

#include <utility>
#include "platform/own_program.hpp"

namespace quorvel::update_flow {
namespace {

constexpr std::string_view kMarkerPrefix = "__QUORVEL_BUNDLE_TYPE__";

// The packaging step finds this byte string in the executable and overwrites its last three
// bytes with the code of the installer kind. On Linux the default "bin" names no installer kind:
// a plain program file, which asks for the plain entry of a manifest.
#if defined(_WIN32)
#define QUORVEL_BUNDLE_CODE "msi"
#else
#define QUORVEL_BUNDLE_CODE "bin"
#endif
// volatile keeps the compiler from folding the text into the code that reads it, so what runs
// is what the file holds after packaging.
volatile const char kBundleMarker[] = "__QUORVEL_BUNDLE_TYPE__" QUORVEL_BUNDLE_CODE;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace

std::string bundle_type_from_marker(std::string_view marker) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kCodes{{
      {"msi", "msi"},
      {"nsi", "nsis"},
      {"deb", "deb"},
      {"rpm", "rpm"},
      {"app", "appimage"},
  }};
  if (marker.size() != kMarkerPrefix.size() + 3 || marker.substr(0, kMarkerPrefix.size()) != kMarkerPrefix) {
    return "unknown";
  }
  const auto code = marker.substr(kMarkerPrefix.size());
  for (const auto& [known, kind] : kCodes) {
    if (code == known) return std::string(kind);
  }
  return "unknown";
}

std::string linux_bundle_type(const std::string& marked, bool runs_as_appimage) {
  if (runs_as_appimage) return "appimage";
  // Marked as an AppImage but started some other way (the file taken out of its image, or the
  // image's mount point run directly): there is no AppImage file to replace.
  if (marked == "appimage") return "unknown";
  return marked;
}

std::string_view compiled_bundle_marker() {
  static const std::string copy = [] {
    std::string text;
    for (std::size_t i = 0; i + 1 < sizeof(kBundleMarker); ++i) text.push_back(kBundleMarker[i]);
    return text;
  }();
  return copy;
}

PlatformTarget this_build_target() {
  PlatformTarget target;
#if defined(_WIN32)
  target.target = "windows";
#elif defined(__APPLE__)
  target.target = "macos";
#else
  target.target = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  target.arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  target.arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  target.arch = "i686";
#elif defined(__arm__)
  target.arch = "armv7";
#else
  target.arch = "unknown";
#endif
  target.bundle_type = bundle_type_from_marker(compiled_bundle_marker());
#if !defined(_WIN32) && !defined(__APPLE__)
  target.bundle_type = linux_bundle_type(target.bundle_type, platform::running_appimage().has_value());
#endif
  return target;
}

std::string encode_version_for_url(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : version) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || byte >= 0x80 || c == '+') {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    } else {
      encoded += c;
    }
  }
  return encoded;
}

std::string fill_endpoint_placeholders(std::string_view url, const PlatformTarget& target,
                                       std::string_view running_version) {
  const auto version = encode_version_for_url(running_version);
  std::string text(url);
  replace_all(text, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(text, "%7B%7Btarget%7D%7D", target.target);
  replace_all(text, "%7B%7Barch%7D%7D", target.arch);
  replace_all(text, "%7B%7Bbundle_type%7D%7D", target.bundle_type);
  replace_all(text, "{{current_version}}", version);
  replace_all(text, "{{target}}", target.target);
  replace_all(text, "{{arch}}", target.arch);
  replace_all(text, "{{bundle_type}}", target.bundle_type);
  return text;
}

std::vector<std::string> platform_keys(const PlatformTarget& target) {
  const auto base = target.target + "-" + target.arch;
  if (target.bundle_type == "unknown") return {base};
  return {base + "-" + target.bundle_type, base};
}

}  // namespace quorvel::update_flow
