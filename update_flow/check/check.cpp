#include "update_flow/check/check.hpp"

#include <algorithm>
#include <ctime>

#include "config/build_identity.hpp"
#include "formats/json_read.hpp"
#include "formats/semver.hpp"
#include "formats/url.hpp"
#include "update_flow/check/check_pause.hpp"
#include "update_flow/check/kept_manifest.hpp"
#include "update_flow/check/manifest.hpp"
#include "update_flow/check/manifest_signature.hpp"
#include "update_flow/check/rollout.hpp"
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
struct NotSuccess {};   // outside 200-299, or a 304 to a question asked without conditions
struct NotModified {};  // 304: the kept manifest still holds
struct Body {
  std::string text;
  Validators validators;
};
using Answer = std::variant<NoAnswer, EmptyAnswer, NotSuccess, NotModified, Body, Failure>;

// Until when a 429 or 503 asked automatic checks to wait, if it did.
std::optional<std::int64_t> requested_pause(const platform::HttpResponseHead& head, std::int64_t now) {
  if (head.status != 429 && head.status != 503) return std::nullopt;
  const auto* value = platform::find_header(head.headers, "Retry-After");
  if (value == nullptr) return std::nullopt;
  return retry_after_until(*value, now);
}

Answer ask(platform::HttpClient& http, const std::string& url, const Validators& kept,
           std::optional<std::int64_t>& pause, std::int64_t now) {
  platform::HttpRequest request;
  request.url = url;
  request.headers = {{"Accept", "application/json"}, {"User-Agent", updater_user_agent()}};
  add_conditions(request, kept);

  auto [result, body, too_large] = get_small_body(http, request, kMaxManifestBytes);
  if (!result.head) {
    return NoAnswer{result.failure ? failure_from_http(*result.failure) : Failure::other("no answer")};
  }
  const int status = result.head->status;
  if (status == 204) return EmptyAnswer{};
  if (status == 304) return kept.any() ? Answer{NotModified{}} : Answer{NotSuccess{}};
  if (const auto until = requested_pause(*result.head, now)) pause = std::max(pause.value_or(0), *until);
  if (status < 200 || status > 299) return NotSuccess{};
  if (too_large)
    return Failure::other("the manifest is larger than " + std::to_string(kMaxManifestBytes) + " bytes");
  if (result.failure) return failure_from_http(*result.failure);
  return Body{std::move(body), validators_of(*result.head)};
}

// Whether automatic checks are still asked to wait; a record further ahead than any server may ask
// (the clock was set back) does not count.
bool paused(const CheckInputs& inputs, std::int64_t now) {
  if (inputs.manual || !inputs.app_data_dir) return false;
  const auto until = read_check_pause(*inputs.app_data_dir);
  return until && *until > now && *until <= now + kMaxCheckPause.count();
}

// Why the manifest at `url` is refused when it is not JSON or not a manifest.
struct Unreadable {
  Failure failure;
  bool not_json = false;
};

std::variant<ReleaseManifest, Unreadable> read_candidate(const KeptManifest& candidate) {
  const auto json = formats::parse_json_noting_duplicates(candidate.manifest);
  if (!json) return Unreadable{Failure::other("the answer of " + candidate.url + " is not JSON"), true};
  auto read = read_manifest(json->value, json->duplicate_key);
  if (auto* invalid = std::get_if<ManifestError>(&read))
    return Unreadable{Failure::other("invalid manifest at " + candidate.url + ": " + invalid->message)};
  return std::get<ReleaseManifest>(std::move(read));
}

// Judges the manifest bytes with their signature file the same way whether they just arrived, a
// 304 vouched for them or the check at start answers from them; remembers a raised trust record.
std::optional<Failure> refusal_of(const CheckInputs& inputs, const KeptManifest& candidate,
                                  const UpdateTrust& trust, std::int64_t now) {
  const auto verdict =
      judge_manifest(candidate.manifest, candidate.signature, inputs.config.pubkey, trust, now);
  if (verdict.refusal)
    return Failure::other("invalid manifest at " + candidate.url + ": " + *verdict.refusal);
  // Failing to remember only means the next check knows less; this check goes on.
  if (verdict.trust != trust && inputs.app_data_dir)
    (void)write_update_trust(*inputs.app_data_dir, verdict.trust);
  return std::nullopt;
}

// What an accepted manifest means for this installation.
CheckOutcome decide(const ReleaseManifest& manifest, const CheckInputs& inputs,
                    const formats::Version& running, std::int64_t now, bool from_kept) {
  if (!is_newer(manifest.version, running)) return NoNewerRelease{std::nullopt, from_kept};
  // A version that was undone on this computer is not offered again: it would be fetched,
  // installed and undone once more. A newer release is offered as usual.
  if (inputs.app_data_dir && was_rolled_back(*inputs.app_data_dir, to_string(manifest.version))) {
    return NoNewerRelease{std::nullopt, from_kept};
  }
  const auto entry = choose_entry(manifest, platform_keys(inputs.target));
  std::optional<UpdateDescriptor> descriptor;
  if (entry) {
    descriptor.emplace();
    descriptor->version = to_string(manifest.version);
    descriptor->notes = manifest.notes;
    descriptor->pub_date = manifest.pub_date;
    descriptor->download_url = entry->url;
    descriptor->signature = entry->signature;
    descriptor->deltas = entry->deltas;
    descriptor->current_version = inputs.running_version;
    descriptor->target = inputs.target;
    descriptor->install_mode = inputs.config.install_mode;
  }
  // Outside the rollout an automatic check answers as if the release did not exist.
  if (!inputs.manual && !manifest.critical && manifest.rollout &&
      !within_rollout(*manifest.rollout, install_id(inputs.app_data_dir), to_string(manifest.version), now)) {
    return NoNewerRelease{std::move(descriptor), from_kept};
  }
  if (!descriptor) return Failure::other("the release has no entry for this machine");
  return std::move(*descriptor);
}

// The kept manifest, when the check at start may answer from it: the server confirmed it recently
// for one of the URLs this check would ask.
const KeptManifest* answerable_at_start(const CheckInputs& inputs, const std::optional<KeptManifest>& kept,
                                        const std::vector<std::string>& endpoints, std::int64_t now) {
  if (!inputs.at_start || inputs.manual || !kept || !confirmed_recently(*kept, now)) return nullptr;
  for (const auto& endpoint : endpoints) {
    if (fill_endpoint_placeholders(endpoint, inputs.target, inputs.running_version) == kept->url)
      return &*kept;
  }
  return nullptr;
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
  const auto kept = inputs.app_data_dir ? read_kept_manifest(*inputs.app_data_dir) : std::nullopt;

  // Judged exactly as a 304 would have it judged; a refusal (expired since, a key no longer
  // listed, a ratchet passed) leaves the question to the server. Only "nothing newer" is answered
  // from kept bytes: an offer is always the server's of now, so a release halted or withdrawn
  // since is never fetched on the strength of an older manifest.
  if (const auto* local = answerable_at_start(inputs, kept, endpoints, now)) {
    const auto read = read_candidate(*local);
    if (const auto* manifest = std::get_if<ReleaseManifest>(&read);
        manifest && !refusal_of(inputs, *local, trust, now)) {
      auto outcome = decide(*manifest, inputs, *running, now, true);
      if (std::holds_alternative<NoNewerRelease>(outcome)) return outcome;
    }
  }

  if (paused(inputs, now)) return Failure::other("the update server asked to wait");

  std::optional<Failure> remembered;
  std::optional<ReleaseManifest> manifest;
  std::optional<std::int64_t> pause;
  for (const auto& endpoint : endpoints) {
    const auto url = fill_endpoint_placeholders(endpoint, inputs.target, inputs.running_version);
    if (!formats::is_absolute_url(url)) return Failure::other("invalid URL: " + url);

    // Conditions only for the URL the kept bytes came from: a 304 then vouches for exactly them.
    const KeptManifest* kept_here = kept && kept->url == url ? &*kept : nullptr;
    auto answer = ask(http, url, kept_here ? kept_here->manifest_validators : Validators{}, pause, now);
    if (auto* none = std::get_if<NoAnswer>(&answer)) {
      remembered = std::move(none->failure);
      continue;
    }
    if (std::holds_alternative<EmptyAnswer>(answer)) return NoNewerRelease{};
    if (std::holds_alternative<NotSuccess>(answer)) continue;
    if (auto* failure = std::get_if<Failure>(&answer)) return std::move(*failure);

    // From here on the manifest is judged the same whether it just arrived or was kept.
    KeptManifest candidate;
    candidate.url = url;
    if (auto* body = std::get_if<Body>(&answer)) {
      candidate.manifest = std::move(body->text);
      candidate.manifest_validators = std::move(body->validators);
    } else {
      candidate.manifest = kept_here->manifest;
      candidate.manifest_validators = kept_here->manifest_validators;
    }
    auto read = read_candidate(candidate);
    if (auto* unreadable = std::get_if<Unreadable>(&read)) {
      if (unreadable->not_json) return std::move(unreadable->failure);
      remembered = std::move(unreadable->failure);
      continue;
    }
    // A manifest is used only when its signature, or the lack of one, is acceptable here;
    // otherwise it counts as an invalid manifest of this endpoint. The signature is asked for
    // again even when the manifest did not change: a re-signing job renews only the signature.
    const bool same_bytes = std::holds_alternative<NotModified>(answer);
    const Validators signature_kept =
        same_bytes && kept_here->signature ? kept_here->signature_validators : Validators{};
    auto signature = fetch_manifest_signature(http, url, updater_user_agent(), signature_kept);
    if (auto* failure = std::get_if<Failure>(&signature)) {
      remembered = std::move(*failure);
      continue;
    }
    if (auto* file = std::get_if<SignatureFileText>(&signature)) {
      candidate.signature = std::move(file->text);
      candidate.signature_validators = std::move(file->validators);
    } else if (std::holds_alternative<SignatureNotModified>(signature)) {
      candidate.signature = kept_here->signature;
      candidate.signature_validators = kept_here->signature_validators;
    }
    if (auto refused = refusal_of(inputs, candidate, trust, now)) {
      remembered = std::move(*refused);
      continue;
    }
    // The server has just vouched for these bytes (200 or 304).
    candidate.confirmed_at = now;
    if (inputs.app_data_dir) (void)write_kept_manifest(*inputs.app_data_dir, candidate);

    manifest = std::get<ReleaseManifest>(std::move(read));
    remembered.reset();
    break;
  }
  if (pause && inputs.app_data_dir) (void)write_check_pause(*inputs.app_data_dir, *pause);
  if (remembered) return std::move(*remembered);
  if (!manifest) return Failure::other("no endpoint answered a valid manifest");
  return decide(*manifest, inputs, *running, now, false);
}

}  // namespace quorvel::update_flow
