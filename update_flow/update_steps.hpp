// The real download, staging and installation steps of the update commands.
#pragma once

#include <memory>
#include <string>

#include "platform/http.hpp"
#include "update_flow/commands.hpp"
#include "update_flow/install_request.hpp"

namespace quorvel::update_flow {

[[nodiscard]] UpdateSteps verified_update_steps(std::shared_ptr<platform::HttpClient> http,
                                                InstallRequestSettings install);

}  // namespace quorvel::update_flow
