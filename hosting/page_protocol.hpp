// The page protocol: answers every request a web view makes to the page origin from the embedded
// asset table. It never refuses: an unknown path gets the main page document, an internal
// failure a 500 answer with the error text.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "config/config.hpp"
#include "hosting/asset_table.hpp"
#include "platform/desktop.hpp"

namespace quorvel::hosting {

class PageProtocol {
 public:
  // Keeps a reference to the table, which must outlive the protocol. The table and the policy are
  // fixed for the life of the protocol, so each document's policy header is composed here, once.
  PageProtocol(const AssetTable& table, const config::Policy& policy);

  // Status, headers and body for a request URL. Method and body of the request do not matter.
  // Holds no state between calls, so any thread may call it at any time.
  [[nodiscard]] platform::PageResponse answer(std::string_view url) const;

 private:
  // What a document's answer carries beyond its body, fixed per document.
  struct Document {
    std::string policy;        // the Content-Security-Policy header
    std::string content_type;  // the Content-Type its own name gives
    bool utf8 = true;          // false: the stored text has ill-formed UTF-8, replaced when served
  };

  const AssetTable& table_;
  std::unordered_map<std::string_view, Document> documents_;
};

// The handler the desktop backend calls: the embedded table under the record's policy.
[[nodiscard]] platform::PageProtocolHandler make_page_protocol_handler(const config::Record& record);

}  // namespace quorvel::hosting
