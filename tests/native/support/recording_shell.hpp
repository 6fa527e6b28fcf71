// A process launcher that records what the system shell was asked to open and starts nothing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace quorvel::test {

class RecordingShell final : public platform::ProcessLauncher {
 public:
  platform::Status spawn_detached(const std::filesystem::path&, const std::vector<std::string>&) override {
    return platform::Error{"not used"};
  }
  platform::Status start_again(const std::filesystem::path&, const std::vector<std::string>&) override {
    return platform::Error{"not used"};
  }
  platform::Status shell_open(const std::filesystem::path& file, const std::string& parameters) override {
    opened.push_back(file.string() + " | " + parameters);
    return fail ? platform::Status(platform::Error{"no such file"}) : platform::ok_status();
  }
  std::vector<std::string> opened;  // "<file> | <parameters>"
  bool fail = false;
};

}  // namespace quorvel::test
