// The updater settings of the compiled-in configuration: the endpoint list, the public key that
// signs update packages and the Windows install mode. Read from the configuration's "updater"
// JSON object.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvel::update_flow {

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;                    // empty when missing or not a text
  std::string install_mode = "passive";  // "passive" when missing
};

// Reads the configuration's "updater" object. Entries of "endpoints" that are not texts are kept
// out; a missing or non-text "pubkey" is an empty text.
[[nodiscard]] UpdaterConfig updater_config_from_json(const nlohmann::json& updater);

}  // namespace quorvel::update_flow
