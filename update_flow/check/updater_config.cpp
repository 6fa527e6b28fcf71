/*
 * Turns the updater section of a JSON configuration into an UpdaterConfig and reports no errors
 * about its content. A member that is missing or has the wrong type leaves the default, so the
 * install mode stays "passive".
 */
#include "update_flow/check/updater_config.hpp"

#include <nlohmann/json.hpp>

namespace quorvel::update_flow {

UpdaterConfig updater_config_from_json(const nlohmann::json& updater) {
  UpdaterConfig config;
  if (!updater.is_object()) return config;
  if (const auto it = updater.find("endpoints"); it != updater.end() && it->is_array()) {
    for (const auto& entry : *it) {
      // Entries that are not strings are skipped: ["a", 5, "b"] gives two endpoints, in that
      // order.
      if (entry.is_string()) config.endpoints.push_back(entry.get<std::string>());
    }
  }
  if (const auto it = updater.find("pubkey"); it != updater.end() && it->is_string()) {
    config.pubkey = it->get<std::string>();
  }
  if (const auto windows = updater.find("windows"); windows != updater.end() && windows->is_object()) {
    if (const auto mode = windows->find("installMode"); mode != windows->end() && mode->is_string()) {
      config.install_mode = mode->get<std::string>();
    }
  }
  return config;
}

}  // namespace quorvel::update_flow
