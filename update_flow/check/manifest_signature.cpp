/*
 * Finds where a manifest's signature lies, downloads it and judges the manifest by it. The fetch
 * answers with a variant of four outcomes, while judge_manifest takes only the signature text, or
 * none, together with the clock as a parameter. Remembered trust comes in as a const reference and
 * goes out as a copy inside the verdict, so keeping the new trust is up to the caller.
 */
#include "update_flow/check/manifest_signature.hpp"

#include <algorithm>

#include "formats/minisign_text.hpp"
#include "formats/trusted_comment.hpp"
#include "update_flow/check/small_get.hpp"
#include "update_flow/state/http_requests.hpp"
#include "update_flow/verify/minisign.hpp"

namespace quorvel::update_flow {

std::string manifest_signature_url(const std::string& manifest_url) {
  // npos is the largest size_t, so the minimum is the first delimiter present, and npos only when
  // there is neither. "m.json?a=1#b" gives 6 and becomes "m.json.minisig?a=1#b".
  const auto path_end = std::min(manifest_url.find('?'), manifest_url.find('#'));
  if (path_end == std::string::npos) return manifest_url + ".minisig";
  return manifest_url.substr(0, path_end) + ".minisig" + manifest_url.substr(path_end);
}

SignatureAnswer fetch_manifest_signature(platform::HttpClient& http, const std::string& manifest_url,
                                         const std::string& user_agent, const Validators& kept) {
  platform::HttpRequest request;
  request.url = manifest_signature_url(manifest_url);
  request.headers = {{"Accept", "*/*"}, {"User-Agent", user_agent}};
  add_conditions(request, kept);

  auto [result, body, too_large] = get_small_body(http, request, kMaxManifestSignatureBytes);
  if (!result.head) {
    return result.failure ? failure_from_http(*result.failure)
                          : Failure::other("no answer for the manifest signature");
  }
  const int status = result.head->status;
  if (status == 404) return SignatureAbsent{};
  // Without kept validators no condition was sent, so a 304 falls through to the range check and
  // becomes a failure.
  if (status == 304 && kept.any()) return SignatureNotModified{};
  if (status < 200 || status > 299)
    return Failure::other("the manifest signature answered status " + std::to_string(status));
  // Tested before result.failure, so an oversized body gets this message even if the client also
  // reports the stopped transfer as a failure.
  if (too_large) return Failure::other("the manifest signature is too large");
  // A good status can still be followed by a broken transfer; the partial text must not pass as a
  // signature file.
  if (result.failure)
    return Failure::other("the manifest signature could not be read: " + result.failure->message);
  return SignatureFileText{std::move(body), validators_of(*result.head)};
}

ManifestVerdict judge_manifest(std::string_view manifest_bytes,
                               const std::optional<std::string>& signature_file,
                               std::string_view public_key_list, const UpdateTrust& trust, std::int64_t now) {
  // Every refusal hands back the trust unchanged, so a refused manifest cannot move the remembered
  // timestamp or the signing requirement.
  const auto refuse = [&trust](std::string reason) { return ManifestVerdict{std::move(reason), trust}; };
  if (!signature_file) {
    if (trust.signing_required)
      return refuse("the manifest is not signed, and signed manifests were accepted before");
    return {std::nullopt, trust};
  }
  const auto signed_text =
      verify_signature_file(formats::bytes_of(manifest_bytes), *signature_file, public_key_list);
  if (!signed_text.verdict.accepted())
    return refuse(std::string("manifest signature refused: ") + describe(*signed_text.verdict.refusal));
  const auto validity = formats::manifest_validity(signed_text.trusted_comment);
  if (!validity) return refuse("the manifest signature names no timestamp and expiry");
  if (validity->expires <= now) return refuse("the manifest signature has expired");

  // `now` is the clock in Unix seconds, far from the end of the range.
  const std::int64_t latest_credible = now + kManifestClockTolerance.count();
  // With now = 1000000 the bound is 1086400. If 2000000 is remembered, a manifest dated 1500000
  // passes and 2000000 stays, one dated 2000001 is refused, and one dated 1000500 passes and
  // becomes the remembered value.
  const bool remembered_is_credible = trust.newest_timestamp <= latest_credible;
  if (validity->timestamp > latest_credible) {
    // Only the date a copy already holds may be repeated: the publisher signs with it to reach
    // copies that an older build raised that far, and raising anything further is refused.
    if (remembered_is_credible || validity->timestamp > trust.newest_timestamp)
      return refuse("the manifest is dated more than a day after this computer's clock");
    return {std::nullopt, UpdateTrust{true, trust.newest_timestamp}};
  }
  // An equal timestamp passes, so the manifest accepted last time can be judged again.
  if (remembered_is_credible && validity->timestamp < trust.newest_timestamp)
    return refuse("the manifest is older than one accepted before");
  // When the remembered timestamp is not credible, this lowers it, which no other return here
  // does.
  return {std::nullopt,
          UpdateTrust{true, remembered_is_credible ? std::max(trust.newest_timestamp, validity->timestamp)
                                                   : validity->timestamp}};
}

}  // namespace quorvel::update_flow
