/*
 * Turns a request URL into a full answer from the asset table. The constructor walks the table
 * once and stores the policy, content type and UTF-8 verdict of each .html asset; answer maps the
 * URL to a path, finds an asset, unpacks it and joins the body with those stored facts. Bodies are
 * unpacked anew for each request. The map is only read after construction, which lets answer run
 * on several threads.
 */
#include "hosting/page_protocol.hpp"

#include <exception>
#include <memory>
#include <vector>

#include "config/origins.hpp"
#include "formats/utf8.hpp"
#include "hosting/assets.hpp"
#include "hosting/content_type.hpp"
#include "hosting/policy_header.hpp"
#include "hosting/request_path.hpp"

namespace quorvel::hosting {
namespace {

constexpr std::string_view kMainDocument = "/index.html";

// Sends the same allowed origin as a successful answer, so a page script can read the error text
// under CORS.
platform::PageResponse failure(std::string text) {
  platform::PageResponse response;
  response.status = 500;
  response.headers = {{"Access-Control-Allow-Origin", std::string(config::kPageOrigin)},
                      {"Content-Type", "text/plain"}};
  response.body = std::move(text);
  return response;
}

// The first of the candidate keys that names an asset; `exact` tells whether the requested path
// named it itself. The candidates are made one at a time: most requests name an asset exactly.
const StoredAsset* served_asset(const AssetTable& table, const std::string& requested, bool& exact) {
  // For "settings" the keys tried are "/settings", "/settings.html", "/settings/index.html" and at
  // last "/index.html"; null means that even the last is absent.
  exact = true;
  if (const StoredAsset* asset = table.find(asset_key(requested))) return asset;
  exact = false;
  if (const StoredAsset* asset = table.find(asset_key(requested + ".html"))) return asset;
  if (const StoredAsset* asset = table.find(asset_key(requested + "/index.html"))) return asset;
  return table.find(kMainDocument);
}

}  // namespace

PageProtocol::PageProtocol(const AssetTable& table, const config::Policy& policy) : table_(table) {
  for (const StoredAsset& asset : table_.all()) {
    if (!asset.key.ends_with(".html")) continue;
    const auto body = decompress(asset);
    // An asset that cannot be unpacked still gets an entry, typed from an empty body; answer
    // returns a failure for such a body before it reads the entry.
    documents_[asset.key] = {policy_text(with_hashes(policy, hashes_for(table_, asset.key))),
                             content_type(asset.key, body ? *body : std::string()),
                             !body || formats::is_utf8(*body)};
  }
}

platform::PageResponse PageProtocol::answer(std::string_view url) const {
  try {
    const std::string requested = requested_path(url);
    bool exact = false;
    const StoredAsset* asset = served_asset(table_, requested, exact);
    if (asset == nullptr) return failure("asset not found: " + requested);

    auto body = decompress(*asset);
    if (!body) return failure("asset could not be decompressed: " + std::string(asset->key));

    platform::PageResponse response;
    response.status = 200;
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(config::kPageOrigin));
    // The lookup goes by the asset found, not the path asked for, so a fallback to the main
    // document carries that document's policy.
    const auto document = documents_.find(asset->key);
    if (document != documents_.end() && !document->second.utf8) *body = formats::to_valid_utf8(*body);
    // A document asked for by its own name has the type its name gives; any other request is
    // typed by what it asked for.
    response.headers.emplace_back("Content-Type", exact && document != documents_.end()
                                                      ? document->second.content_type
                                                      : content_type(requested, *body));
    if (document != documents_.end()) {
      response.headers.emplace_back("Content-Security-Policy", document->second.policy);
    }
    response.body = std::move(*body);
    return response;
  } catch (const std::exception& error) {
    return failure(error.what());
  }
}

platform::PageProtocolHandler make_page_protocol_handler(const config::Record& record) {
  // Shared ownership makes the handler copyable; the protocol lives as long as its last copy.
  auto protocol = std::make_shared<const PageProtocol>(embedded_assets(), record.policy);
  return [protocol](const std::string& url) { return protocol->answer(url); };
}

}  // namespace quorvel::hosting
