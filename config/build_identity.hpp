// The version and updater public key this program was built with. They live in one generated
// source file per build (config/build_identity.cpp.in), apart from the library, so a program of
// another version or key is that one file compiled and linked against the same library.
#pragma once

#include <string_view>

namespace quorvel::config {

[[nodiscard]] std::string_view build_version();
// Base64 text of the minisign public key file that signs update packages.
[[nodiscard]] std::string_view build_updater_pubkey();

}  // namespace quorvel::config
