#include "update_flow/check/check.hpp"

#include <ctime>

#include "config/build_identity.hpp"
#include "formats/json_read.hpp"
#include "formats/semver.hpp"
#include "formats/url.hpp"
#include "update_flow/check/manifest.hpp"
#include "update_flow/check/manifest_signature.hpp"
#include "update_flow/check/settings.hpp"
#include "update_flow/check/small_get.hpp"
#include "update_flow/install/health.hpp"
#include "update_flow/state/http_requests.hpp"

namespace quorvel::update_flow {
namespace {

// A manifest is a few kilobytes; anything beyond this is not one.
constexpr std::size_t kMaxManifestBytes = 4 * 1024 * 1024;

std::vector<std::string> endpoints_to_ask(const CheckInputs& inputs) {
  if (inputs.app_data_dir) {
    if (const auto settings = read_update_settings(*inputs.app_data_dir)) {
      if (auto replacement = replacement_endpoints(*settings)) return std::move(*replacement);
    }
  }
  return inputs.config.endpoints;
}

// One endpoint's answer, as far as the loop over endpoints cares.
struct NoAnswer {
  Failure failure;
};
struct EmptyAnswer {};  // 204
struct NotSuccess {};   // outside 200-299
struct Body {
  std::string text;
};
using Answer = std::variant<NoAnswer, EmptyAnswer, NotSuccess, Body, Failure>;

Answer ask(platform::HttpClient& http, const std::string& url) {
  platform::HttpRequest request;
  request.url = url;
  request.headers = {{"Accept", "application/json"}, {"User-Agent", updater_user_agent()}};

  auto [result, body, too_large] = get_small_body(http, request, kMaxManifestBytes);
  if (!result.head) {
    return NoAnswer{result.failure ? failure_from_http(*result.failure) : Failure::other("no answer")};
  }
  const int status = result.head->status;
  if (status == 204) return EmptyAnswer{};
  if (status < 200 || status > 299) return NotSuccess{};
  if (too_large)
    return Failure::other("the manifest is larger than " + std::to_string(kMaxManifestBytes) + " bytes");
  if (result.failure) return failure_from_http(*result.failure);
  return Body{std::move(body)};
}

}  // namespace

CheckOutcome check_for_release(const CheckInputs& inputs, platform::HttpClient& http) {
  const auto endpoints = endpoints_to_ask(inputs);
  if (endpoints.empty()) return NotPrepared{"no update endpoint is configured"};
  const auto running = formats::parse_version(inputs.running_version);
  if (!running) return Failure::other("the running version is not a semantic version");

  // Without a data directory nothing can be remembered; signatures are then still checked when
  // the publisher serves them.
  const UpdateTrust trust = inputs.app_data_dir ? read_update_trust(*inputs.app_data_dir) : UpdateTrust{};
  const auto now = static_cast<std::int64_t>(std::time(nullptr));

  std::optional<Failure> remembered;
  std::optional<ReleaseManifest> manifest;
  for (const auto& endpoint : endpoints) {
    const auto url = fill_endpoint_placeholders(endpoint, inputs.target, inputs.running_version);
    if (!formats::is_absolute_url(url)) return Failure::other("invalid URL: " + url);

    auto answer = ask(http, url);
    if (auto* none = std::get_if<NoAnswer>(&answer)) {
      remembered = std::move(none->failure);
      continue;
    }
    if (std::holds_alternative<EmptyAnswer>(answer)) return NoNewerRelease{};
    if (std::holds_alternative<NotSuccess>(answer)) continue;
    if (auto* failure = std::get_if<Failure>(&answer)) return std::move(*failure);

    const auto json = formats::parse_json_noting_duplicates(std::get<Body>(answer).text);
    if (!json) return Failure::other("the answer of " + url + " is not JSON");
    auto read = read_manifest(json->value, json->duplicate_key);
    if (auto* invalid = std::get_if<ManifestError>(&read)) {
      remembered = Failure::other("invalid manifest at " + url + ": " + invalid->message);
      continue;
    }
    // A manifest is used only when its signature, or the lack of one, is acceptable here;
    // otherwise it counts as an invalid manifest of this endpoint.
    const auto& body = std::get<Body>(answer).text;
    auto signature = fetch_manifest_signature(http, url, updater_user_agent());
    if (auto* failure = std::get_if<Failure>(&signature)) {
      remembered = std::move(*failure);
      continue;
    }
    std::optional<std::string> signature_text;
    if (auto* file = std::get_if<SignatureFileText>(&signature)) signature_text = std::move(file->text);
    const auto verdict = judge_manifest(body, signature_text, inputs.config.pubkey, trust, now);
    if (verdict.refusal) {
      remembered = Failure::other("invalid manifest at " + url + ": " + *verdict.refusal);
      continue;
    }
    // Failing to remember only means the next check knows less; this check goes on.
    if (verdict.trust != trust && inputs.app_data_dir)
      (void)write_update_trust(*inputs.app_data_dir, verdict.trust);

    manifest = std::get<ReleaseManifest>(std::move(read));
    remembered.reset();
    break;
  }
  if (remembered) return std::move(*remembered);
  if (!manifest) return Failure::other("no endpoint answered a valid manifest");

  if (!is_newer(manifest->version, *running)) return NoNewerRelease{};
  // A version that was undone on this computer is not offered again: it would be fetched,
  // installed and undone once more. A newer release is offered as usual.
  if (inputs.app_data_dir && was_rolled_back(*inputs.app_data_dir, to_string(manifest->version))) {
    return NoNewerRelease{};
  }
  const auto entry = choose_entry(*manifest, platform_keys(inputs.target));
  if (!entry) return Failure::other("the release has no entry for this machine");

  UpdateDescriptor descriptor;
  descriptor.version = to_string(manifest->version);
  descriptor.notes = manifest->notes;
  descriptor.pub_date = manifest->pub_date;
  descriptor.download_url = entry->url;
  descriptor.signature = entry->signature;
  descriptor.current_version = inputs.running_version;
  descriptor.target = inputs.target;
  descriptor.install_mode = inputs.config.install_mode;
  return descriptor;
}

}  // namespace quorvel::update_flow
