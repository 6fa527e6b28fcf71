#include "update_flow/download/download.hpp"

#include <charconv>

#include "update_flow/check/check.hpp"
#include "update_flow/download/minisign.hpp"
#include "update_flow/download/staged_store.hpp"

namespace quorvel::update_flow {

platform::HttpRequest package_request(const UpdateDescriptor& descriptor) {
  platform::HttpRequest request;
  request.url = descriptor.download_url;
  request.headers = descriptor.request.headers;
  if (platform::find_header(request.headers, "Accept") == nullptr) {
    request.headers.emplace_back("Accept", "application/octet-stream");
  }
  request.headers.emplace_back("User-Agent", updater_user_agent());
  request.timeout = descriptor.request.timeout;
  request.proxy = descriptor.request.proxy;
  return request;
}

std::variant<Package, Failure> download_and_verify(const UpdateDescriptor& descriptor,
                                                   platform::HttpClient& http,
                                                   const std::string& public_key) {
  Package package;
  int refused_status = 0;
  platform::HttpBodyHandler handler;
  handler.on_head = [&](const platform::HttpResponseHead& head) {
    if (head.status < 200 || head.status > 299) {
      refused_status = head.status;
      return false;
    }
    // A Content-Length only sizes the buffer (up to what the store could take); the body decides.
    if (const auto* length = platform::find_header(head.headers, "Content-Length")) {
      std::uint64_t announced = 0;
      const auto* end = length->data() + length->size();
      if (std::from_chars(length->data(), end, announced).ptr == end) {
        package.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(announced, kPackageSizeLimit + 1)));
      }
    }
    return true;
  };
  // A body longer than the store takes is never held whole: the transfer stops at the limit.
  bool too_large = false;
  handler.on_chunk = [&](std::span<const std::uint8_t> chunk) {
    if (chunk.size() > kPackageSizeLimit - package.size()) {
      too_large = true;
      return false;
    }
    package.insert(package.end(), chunk.begin(), chunk.end());
    return true;
  };

  const auto result = http.get(package_request(descriptor), handler);
  if (refused_status != 0) {
    return Failure::network("download answered HTTP status " + std::to_string(refused_status));
  }
  if (too_large) return Failure::other("update package is too large");
  if (result.failure) return failure_from_http(*result.failure);
  if (!result.head) return Failure::other("no answer to the download");

  // One pass over the bytes with the offered version: the same outcome as verifying without the
  // version and then again with it.
  const auto verdict = verify_package(package, descriptor.signature, public_key, descriptor.version);
  if (!verdict.accepted()) return Failure::signature(describe(*verdict.refusal));
  return package;
}

}  // namespace quorvel::update_flow
