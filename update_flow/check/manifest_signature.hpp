// The signature of a release manifest: "<manifest URL>.minisig" (".minisig" goes at the end of
// the path, before a query), a minisign signature file over
// the exact bytes of the manifest whose trusted comment names when it was signed ("timestamp:")
// and until when it holds ("expires:"). Whether a manifest may be used depends on it and on what
// this installation accepted before (update_trust.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/http.hpp"
#include "update_flow/check/small_get.hpp"
#include "update_flow/check/update_trust.hpp"
#include "update_flow/state/failure.hpp"

namespace quorvel::update_flow {

// A signature file is a few hundred bytes; the limit leaves room for a long trusted comment.
inline constexpr std::size_t kMaxManifestSignatureBytes = 8 * 1024;

// How far past this computer's clock a manifest's timestamp may lie. It covers a clock kept in
// local time but read as UTC anywhere on Earth (up to 14 h) plus daylight saving and drift, and it
// bounds how long a publisher whose clock ran ahead can make correctly dated manifests "older".
inline constexpr std::chrono::seconds kManifestClockTolerance = std::chrono::hours(24);

// The answer for "<manifest URL>.minisig".
struct SignatureAbsent {};  // 404: the publisher does not sign manifests
struct SignatureFileText {
  std::string text;
  Validators validators;  // what the server sent with it
};
struct SignatureNotModified {};  // 304 to a conditional request: the kept file still holds
using SignatureAnswer = std::variant<SignatureAbsent, SignatureFileText, SignatureNotModified, Failure>;

// Where the signature of a manifest is: ".minisig" appended to the manifest URL's path, before
// any query, so that a static server finds it beside the manifest whatever the query says.
[[nodiscard]] std::string manifest_signature_url(const std::string& manifest_url);

// Fetches the signature file (https only, as every request of the updater), conditionally when
// `kept` gives validators of a file kept from before. No answer is the HTTP-client failure; a
// status other than 404 outside 200-299 (or a 304 to an unconditional request), or a body over
// the limit, is an other failure.
[[nodiscard]] SignatureAnswer fetch_manifest_signature(platform::HttpClient& http,
                                                       const std::string& manifest_url,
                                                       const std::string& user_agent,
                                                       const Validators& kept = {});

// The verdict on one manifest: refused with a reason, or accepted with what the installation
// remembers from now on (the same trust when nothing changes).
struct ManifestVerdict {
  std::optional<std::string> refusal;
  UpdateTrust trust;
};

// A signed manifest is accepted when the signature verifies over `manifest_bytes` with a key of
// the configured list, it expires after `now`, its timestamp lies at most kManifestClockTolerance
// past `now`, and it is not older than the newest accepted before; it then raises the remembered
// timestamp and requires signatures from then on. A remembered timestamp beyond that bound is not
// credible (an older build took it from a publisher whose clock ran ahead): it bounds nothing, a
// manifest dated up to it is accepted without being remembered, and the next manifest within the
// bound replaces it. An absent signature is accepted only while signatures are not required.
[[nodiscard]] ManifestVerdict judge_manifest(std::string_view manifest_bytes,
                                             const std::optional<std::string>& signature_file,
                                             std::string_view public_key_list, const UpdateTrust& trust,
                                             std::int64_t now);

}  // namespace quorvel::update_flow
