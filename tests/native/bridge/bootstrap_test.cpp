// The page bootstrap script, run by Node in a bare page context against a scripted fetch.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "bridge/page_bootstrap.hpp"

namespace quorvel::bridge {
namespace {

// Checks the page script by running it under Node, and the delivery script by its exact text.
// run() returns the stdout and stderr of a shell command as one string and appends the raw pclose
// status when it is not zero. The Node test can thus judge a process by its text alone.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "<cannot run>";
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  int status = pclose(pipe);
  if (status != 0) output += "\n<exit status " + std::to_string(status) + ">";
  return output;
}

TEST(PageBootstrap, BehavesAsThePageSideBridgeInNode) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  const auto dir =
      std::filesystem::temp_directory_path() / ("quorvel-bootstrap-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The second label holds a quote, a closing script tag and U+2028, which could end a string
  // literal or script block early if left unescaped.
  for (const std::string label : {"updates", "we\"ird</script>\u2028label"}) {
    const auto script = dir / "bootstrap.js";
    std::ofstream(script) << page_bootstrap_script(label);
    const std::string harness = std::string(QUORVEL_SOURCE_DIR) + "/tests/native/bridge/bootstrap_harness.js";
    std::string quoted_label = "'";
    // A single quote cannot stand inside single quotes in the shell, so a'b becomes 'a'\''b'.
    for (char c : label) quoted_label += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted_label += "'";
    std::string output = run("node --check " + script.string());
    EXPECT_EQ(output, "") << "the script does not parse";
    output = run("node " + harness + " " + script.string() + " " + quoted_label);
    EXPECT_EQ(output.find("FAIL"), std::string::npos) << output;
    EXPECT_EQ(output.find("<exit status"), std::string::npos) << output;
  }
  std::filesystem::remove_all(dir);
}

TEST(PageBootstrap, DeliveryScriptsCarryNameNumbersAndPayloadAsLiterals) {
  // The payload travels as a string holding JSON text, hence the escaped quotes.
  EXPECT_EQ(event_delivery_script("update-phase", {3, 7}, R"({"phase":"ready"})"),
            R"(window.__quorvel&&window.__quorvel.__deliver("update-phase",[3,7],"{\"phase\":\"ready\"}");)");
}

}  // namespace
}  // namespace quorvel::bridge
