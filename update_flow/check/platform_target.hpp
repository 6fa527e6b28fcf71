// Which build of the program is asking for updates: target system, CPU architecture and the
// installer kind it was shipped in. The values fill the placeholders of endpoint URLs and choose
// the entry of a multi-platform release manifest.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::update_flow {

struct PlatformTarget {
  std::string target;       // "linux", "windows"
  std::string arch;         // "x86_64"
  std::string bundle_type;  // "msi", "nsis", "deb", "rpm", "appimage" or "unknown"
};

// The installer kind named by a bundle-type marker: the fixed prefix followed by a three-letter
// code ("msi", "nsi", "deb", "rpm", "app"). Anything else names no kind: "unknown" (so does the
// Linux default "bin", a plain program file).
[[nodiscard]] std::string bundle_type_from_marker(std::string_view marker);

// The bundle type of a Linux program as it was started: "appimage" exactly when it runs as an
// AppImage (whatever the marker says), "unknown" for an AppImage marker otherwise, and the
// marked type in every other case.
[[nodiscard]] std::string linux_bundle_type(const std::string& marked, bool runs_as_appimage);

// The marker compiled into this executable. Its code is overwritten in the finished file by the
// packaging step; see platform_target.cpp.
[[nodiscard]] std::string_view compiled_bundle_marker();

// The descriptor of this build (target and architecture of the compiler's platform, bundle type
// from the compiled marker and, on Linux, from whether it runs as an AppImage).
[[nodiscard]] PlatformTarget this_build_target();

// Percent-encoding of the running version for URLs: bytes below 0x20, 0x7F, bytes from 0x80 up
// and "+" become "%XX" with upper-case hex digits.
[[nodiscard]] std::string encode_version_for_url(std::string_view version);

// Replaces every placeholder of an endpoint URL, the percent-encoded brace forms first (upper-case
// hex only), then the plain forms: current_version, target, arch, bundle_type in that order.
[[nodiscard]] std::string fill_endpoint_placeholders(std::string_view url, const PlatformTarget& target,
                                                     std::string_view running_version);

// Platform keys tried in a multi-platform manifest, in order: "target-arch-bundle", then
// "target-arch"; only the second when the bundle type is unknown.
[[nodiscard]] std::vector<std::string> platform_keys(const PlatformTarget& target);

}  // namespace quorvel::update_flow
