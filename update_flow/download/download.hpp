// The download of an offered package: one GET, the body collected in memory, then both signature
// checks (without and with the offered version) before anything may reach the disk.
#pragma once

#include <string>
#include <variant>

#include "platform/http.hpp"
#include "update_flow/state/failure.hpp"
#include "update_flow/state/pending_update.hpp"
#include "update_flow/check/update_descriptor.hpp"

namespace quorvel::update_flow {

// The request: the descriptor's URL and extra headers, "Accept: application/octet-stream" unless
// those hold an Accept header, and the updater's User-Agent.
[[nodiscard]] platform::HttpRequest package_request(const UpdateDescriptor& descriptor);

// Any 2xx answer's body is the package; another status is a network failure naming the status,
// and its body is not read. HTTP-client failures are classed as the check classes them. A
// package that does not verify with `public_key` for the descriptor's version is a signature
// failure.
[[nodiscard]] std::variant<Package, Failure> download_and_verify(const UpdateDescriptor& descriptor,
                                                                 platform::HttpClient& http,
                                                                 const std::string& public_key);

}  // namespace quorvel::update_flow
