#include "hosting/page_protocol.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "config/origins.hpp"
#include "hosting/assets.hpp"
#include "hosting/content_type.hpp"
#include "hosting/policy_header.hpp"
#include "hosting/request_path.hpp"

namespace quorvel::hosting {
namespace {

constexpr std::string_view kMainDocument = "/index.html";

platform::PageResponse failure(std::string text) {
  platform::PageResponse response;
  response.status = 500;
  response.headers = {{"Access-Control-Allow-Origin", std::string(config::kPageOrigin)},
                      {"Content-Type", "text/plain"}};
  response.body = std::move(text);
  return response;
}

// The first of the candidate keys that names an asset.
const StoredAsset* served_asset(const AssetTable& table, const std::string& requested) {
  for (const auto& key : {asset_key(requested), asset_key(requested + ".html"),
                          asset_key(requested + "/index.html"), std::string(kMainDocument)}) {
    if (const StoredAsset* asset = table.find(key)) return asset;
  }
  return nullptr;
}

}  // namespace

PageProtocol::PageProtocol(const AssetTable& table, config::Policy policy)
    : table_(table), policy_(std::move(policy)) {}

platform::PageResponse PageProtocol::answer(std::string_view url) const {
  try {
    const std::string requested = requested_path(url);
    const StoredAsset* asset = served_asset(table_, requested);
    if (asset == nullptr) return failure("asset not found: " + requested);

    auto body = decompress(*asset);
    if (!body) return failure("asset could not be decompressed: " + std::string(asset->key));

    platform::PageResponse response;
    response.status = 200;
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(config::kPageOrigin));
    std::optional<std::string> policy;
    if (asset->key.ends_with(".html")) {
      if (!is_valid_utf8(*body)) *body = to_valid_utf8(*body);
      const auto hashes = hashes_for(table_, asset->key);
      policy = policy_text_with_hashes(policy_, hashes, {});
    }
    response.headers.emplace_back("Content-Type", content_type(requested, *body));
    if (policy) response.headers.emplace_back("Content-Security-Policy", std::move(*policy));
    response.body = std::move(*body);
    return response;
  } catch (const std::exception& error) {
    return failure(error.what());
  }
}

platform::PageProtocolHandler make_page_protocol_handler(const config::Record& record) {
  auto protocol = std::make_shared<const PageProtocol>(embedded_assets(), record.policy);
  return [protocol](const std::string& url) { return protocol->answer(url); };
}

}  // namespace quorvel::hosting
