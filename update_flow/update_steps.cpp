#include "update_flow/update_steps.hpp"

#include "update_flow/download.hpp"
#include "update_flow/staged_store.hpp"

namespace quorvel::update_flow {

UpdateSteps verified_update_steps(std::shared_ptr<platform::HttpClient> http,
                                  InstallRequestSettings install) {
  UpdateSteps steps = default_update_steps();
  steps.download_and_verify = [http, key = install.public_key](const UpdateDescriptor& descriptor) {
    return download_and_verify(descriptor, *http, key);
  };
  steps.staged_dir = [](platform::Application& app) -> std::optional<std::filesystem::path> {
    auto dir = app.app_data_dir();
    if (!dir) return std::nullopt;
    return staged_dir_in(dir.value());
  };
  steps.stage = [](const std::filesystem::path& dir, const StagedRecord& record,
                   const Package& package) -> std::optional<std::string> {
    auto staged = stage(dir, record, package);
    if (!staged) return staged.error().message;
    return std::nullopt;
  };
  steps.remove_staged_dir = [](const std::filesystem::path& dir) { (void)remove_store(dir); };
  steps.install_on_request = [install = std::move(install)](PendingUpdate& pending,
                                                            platform::Application& app) {
    return install_on_request(pending, app, install);
  };
  return steps;
}

}  // namespace quorvel::update_flow
