// The real download, staging and installation steps of the update commands.
#pragma once

#include <memory>
#include <string>

#include "platform/http.hpp"
#include "update_flow/commands.hpp"
#include "update_flow/install/on_request.hpp"

namespace quorvel::update_flow {

[[nodiscard]] UpdateSteps verified_update_steps(std::shared_ptr<platform::HttpClient> http,
                                                InstallRequestSettings install);

// Step 1 of the program's setup step: installs a package staged by an earlier run. Answers true
// when a restart has been requested, so that setup ends at once; when an installer took over,
// the process has already ended. Every other outcome lets setup go on.
[[nodiscard]] bool install_staged_update_at_startup(platform::Application& app,
                                                    const UpdateServices& services);

}  // namespace quorvel::update_flow
