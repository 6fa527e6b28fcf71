// Fixed names of the program's origins and schemes. The policy, the page protocol, the bridge and
// the desktop backend all take them from here so that they agree.
#pragma once

#include <string_view>

namespace quorvel::config {

// The page origin: one custom scheme origin for every window; page URLs are this origin followed
// by the asset key ("quorvel://localhost/index.html").
inline constexpr std::string_view kPageScheme = "quorvel";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kPageOrigin = "quorvel://localhost";

// The native-call channel: pages POST to "ipc://localhost/<operation name>".
inline constexpr std::string_view kIpcScheme = "ipc";
// Its http form, named in the policy's connect-src.
inline constexpr std::string_view kIpcHttpOrigin = "http://ipc.localhost";

// The shell's file-asset channel, named in the policy's img-src.
inline constexpr std::string_view kAssetHttpOrigin = "http://asset.localhost";

}  // namespace quorvel::config
