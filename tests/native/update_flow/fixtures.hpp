// Shared pieces of the update-check tests: temporary folders, the loopback server set up with
// its CA as the trusted extra certificate file, and update services pointed at it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/desktop.hpp"
#include "support/https_server.hpp"
#include "update_flow/commands.hpp"
#include "update_flow/step_seams.hpp"

namespace quorvel::update_flow {

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("quorvel-update-check-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Starts the loopback server and makes this process trust its CA; skips the test when openssl
// is not there.
#define QUORVEL_START_SERVER(server_ptr)                                              \
  do {                                                                                \
    const auto* certificates = ::quorvel::test::TestCertificates::shared();           \
    if (certificates == nullptr) GTEST_SKIP() << "openssl is needed for the test CA"; \
    ::setenv("SSL_CERT_FILE", certificates->ca_cert.c_str(), 1);                      \
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);                                   \
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);                                   \
    (server_ptr) = std::make_unique<::quorvel::test::HttpsServer>(*certificates);     \
    ASSERT_TRUE((server_ptr)->running()) << (server_ptr)->error();                    \
  } while (false)

// Services as the program builds them, with the given endpoints configured and this build's
// running version "0.2.0".
inline UpdateServices services_for(std::vector<std::string> endpoints,
                                   PlatformTarget target = PlatformTarget{"linux", "x86_64", "appimage"}) {
  UpdaterConfig config;
  config.endpoints = std::move(endpoints);
  auto services = make_update_services(std::move(config), "0.2.0");
  services.target = std::move(target);
  return services;
}

// The requests for manifests, leaving out those for their signature files ("<manifest>.minisig").
inline std::vector<test::RecordedRequest> manifest_requests(const test::HttpsServer& server) {
  std::vector<test::RecordedRequest> requests;
  for (auto& request : server.requests()) {
    const auto path = request.path();
    if (path.size() < 8 || path.compare(path.size() - 8, 8, ".minisig") != 0)
      requests.push_back(std::move(request));
  }
  return requests;
}

inline std::string manifest_json(const std::string& version, const std::string& url,
                                 const std::string& extra = R"("notes":"Release notes",)") {
  return R"({"version":")" + version + R"(",)" + extra + R"("platforms":{"linux-x86_64":{"url":")" + url +
         R"(","signature":"c2lnbmF0dXJl"}}})";
}

// The host a test application gives the update flow: its folders and program file, its restart
// and its main-thread queue.
inline UpdateHost host_of(platform::Application& app) {
  UpdateHost host;
  host.data_folder = app.app_data_dir();
  host.temp_folder = app.temp_dir();
  host.program_file = app.current_exe();
  host.arguments = app.arguments();
  host.request_restart = [&app] { app.request_restart(); };
  host.post = [&app](std::function<void()> work) { app.post_to_main(std::move(work)); };
  return host;
}

// Steps whose answers a test scripts; a step left unscripted answers a failure (or nothing
// staged, nothing to forget), never an invented success.
class ScriptedSteps : public UpdateSteps {
 public:
  std::function<DownloadOutcome(const UpdateDescriptor&, const ProgressSink&)> on_download;
  std::function<platform::Status(const UpdateHost&, const StagedRecord&, Package&)> on_stage;
  std::function<InstallOutcome(PendingUpdate&)> on_install;
  std::function<StartupAnswer(const StartupInputs&)> on_startup;

  DownloadOutcome download_and_verify(const UpdateHost&, const UpdateDescriptor& offer,
                                      const ProgressSink& progress) override {
    if (on_download) return on_download(offer, progress);
    return Failure::other("no download scripted");
  }
  void forget_other_downloads(const UpdateHost&, const UpdateDescriptor*) override {}
  std::optional<Package> staged_for_offer(const UpdateHost&, const UpdateDescriptor&) override {
    return std::nullopt;
  }
  platform::Status stage(const UpdateHost& host, const StagedRecord& record, Package& package) override {
    if (on_stage) return on_stage(host, record, package);
    return platform::Error{"no staging scripted"};
  }
  UpdatedBy updated_by(const std::filesystem::path&) override { return UpdatedBy::SelfUpdating; }
  platform::Status installation_possible(const UpdateHost&) override { return platform::ok_status(); }
  InstallOutcome install_on_request(const UpdateHost&, PendingUpdate& pending) override {
    if (on_install) return on_install(pending);
    (void)pending.take();
    return InstallOutcome{InstallOutcome::Kind::Failed, Failure::other("no installation scripted")};
  }
  StartupAnswer startup_install(const UpdateHost&, const StartupInputs& inputs) override {
    if (on_startup) return on_startup(inputs);
    return StartupReport::Failed;
  }
};

}  // namespace quorvel::update_flow
