// The updater settings the update flow works with: the endpoint list, the public key that signs
// update packages and the Windows install mode. Filled by the composition root (and the update
// tool) from the compiled-in configuration.
#pragma once

#include <string>
#include <vector>

namespace quorvel::update_flow {

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string install_mode = "passive";
};

}  // namespace quorvel::update_flow
