// quorvel-update-tool and quorvel-test-https-server as the programs that tests and reviewers run.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/http.hpp"
#include "update_flow/fixtures.hpp"

namespace quorvel::update_flow {
namespace {

using test::ScriptedResponse;

const std::string kTool = std::string(QUORVEL_BINARY_DIR) + "/quorvel-update-tool";
const std::string kServer = std::string(QUORVEL_BINARY_DIR) + "/quorvel-test-https-server";

// The status stays -1 if the command could not be started or was ended by a signal, so it never
// looks like a normal exit.
struct Run {
  int status = -1;
  std::string out;
};

// Goes through the shell, which is why callers can put variable assignments in front of the
// program. Only standard output is collected.
Run run(const std::string& command) {
  Run result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer{};
  // `fread` gives 0 at the end of the output, which ends the loop. Reading everything before
  // `pclose` keeps the command from blocking on a full pipe.
  while (const auto n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    result.out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(UpdateTool, RunsStepsInOrderWithTheProgramsDataDirectory) {
  std::unique_ptr<test::HttpsServer> server;
  QUORVEL_START_SERVER(server);
  ASSERT_TRUE(std::filesystem::exists(kTool)) << kTool;
  // The notes fragment ends in a comma because it is inserted among the manifest's other members.
  server->script("/latest.json", ScriptedResponse::ok(manifest_json("0.3.0", server->url("/p.bin"),
                                                                    R"("notes":"Fixes \"x\"",)")));
  TempDir data;
  write_file(data.path() / "app.quorvel" / "update-settings.json",
             R"({"endpoints":[")" + server->url("/latest.json") + R"("]})");
  // Single quotes keep the paths whole in the shell. The certificate file lets the tool's HTTPS
  // client accept the test server.
  const auto env = "XDG_DATA_HOME='" + data.path().string() + "' SSL_CERT_FILE='" +
                   test::TestCertificates::shared()->ca_cert.string() + "' ";

  // The order is the point: download and install come before any check and have nothing to work
  // on, so both fail, yet the later steps still run and the exit status is 0.
  const auto first = run(env + kTool + " download install startup=/bin/true check check-manual");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.out,
            "{\"status\":\"failed\"}\n"
            "{\"status\":\"failed\"}\n"
            "startup: nothing-staged\n"
            "{\"status\":\"available\",\"version\":\"0.3.0\",\"notes\":\"Fixes \\\"x\\\"\"}\n"
            "{\"status\":\"available\",\"version\":\"0.3.0\",\"notes\":\"Fixes \\\"x\\\"\"}\n");
  // Two checks but one request: the second gave its answer from what the first had found.
  EXPECT_EQ(manifest_requests(*server).size(), 1u);

  // Each run is a new process with an empty state: it asks again.
  server->script("/latest.json", ScriptedResponse::with_status(204));
  EXPECT_EQ(run(env + kTool + " check").out, "{\"status\":\"upToDate\"}\n");
  EXPECT_EQ(manifest_requests(*server).size(), 2u);

  // Nothing is expected to listen on port 1, so the connection is refused and the check counts as
  // offline.
  write_file(data.path() / "app.quorvel" / "update-settings.json",
             R"({"endpoints":["https://127.0.0.1:1/x.json"]})");
  const auto offline = run(env + kTool + " check bogus");
  EXPECT_EQ(offline.status, 0);
  EXPECT_EQ(offline.out, "{\"status\":\"offline\"}\nunknown step: bogus\n");
}

// The packaging step names the installer kind by overwriting the marker's code in the finished
// file; the check then asks for that kind.
TEST(UpdateTool, BundleTypeComesFromTheMarkerInTheFile) {
  std::unique_ptr<test::HttpsServer> server;
  QUORVEL_START_SERVER(server);
  TempDir dir;
  std::string program;
  {
    std::ifstream in(kTool, std::ios::binary);
    program.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string marker = "__QUORVEL_BUNDLE_TYPE__";
  // Looks for the marker together with its default code, so `at` is the start of the marker and
  // the code begins at `at + marker.size()`.
  const auto at = program.find(marker + "bin");
  ASSERT_NE(at, std::string::npos);
  // With a second copy in the file it would be unclear which one the program reads, and the test
  // might overwrite the wrong one.
  ASSERT_EQ(program.find(marker, at + 1), std::string::npos) << "the marker must be unique";
  write_file(dir.path() / "app.quorvel" / "update-settings.json",
             R"({"endpoints":[")" + server->url("/{{target}}/{{bundle_type}}.json") + R"("]})");
  const auto env = "XDG_DATA_HOME='" + dir.path().string() + "' SSL_CERT_FILE='" +
                   test::TestCertificates::shared()->ca_cert.string() + "' ";
  // Every code has three characters, so overwriting it moves nothing else in the executable. "nsi"
  // asks for "nsis"; "app" and the unknown "xyz" both ask for "unknown".
  for (const auto& [code, kind] : std::vector<std::pair<std::string, std::string>>{{"bin", "unknown"},
                                                                                   {"app", "unknown"},
                                                                                   {"msi", "msi"},
                                                                                   {"nsi", "nsis"},
                                                                                   {"deb", "deb"},
                                                                                   {"xyz", "unknown"}}) {
    // Works on the same string each round and overwrites the code of the round before, which is
    // right only as long as all codes have this length.
    program.replace(at + marker.size(), 3, code);
    const auto copy = dir.path() / ("tool-" + code);
    write_file(copy, program);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    // Forgets the earlier rounds, so the count below is for this copy alone.
    server->clear_requests();
    // No answer is scripted for these paths, so the check ends as unavailable. What matters is the
    // path it asked for.
    EXPECT_EQ(run(env + copy.string() + " check").out, "{\"status\":\"unavailable\"}\n");
    const auto requests = manifest_requests(*server);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/linux/" + kind + ".json");
  }
}

TEST(TestHttpsServerProgram, ServesItsScriptAndLogsRequests) {
  ASSERT_TRUE(std::filesystem::exists(kServer)) << kServer;
  if (test::TestCertificates::shared() == nullptr) GTEST_SKIP() << "openssl is needed";
  TempDir dir;
  write_file(dir.path() / "body.json", R"({"version":"0.3.0"})");
  // Two answers for one path are given in turn: the first request gets the 404, the second the
  // file, whose name is relative to the script.
  write_file(
      dir.path() / "script.json",
      R"({"routes":{"/latest.json":[{"status":404},{"body_file":"body.json","headers":{"X-A":"b"}}]}})");
  const auto log = dir.path() / "requests.jsonl";
  const auto ready = dir.path() / "ready.json";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The server prints its address and certificate as a line on standard output. Sent to a file,
    // that line also tells the parent that the server is up.
    const auto out = ::freopen(ready.c_str(), "w", stdout);
    (void)out;
    ::execl(kServer.c_str(), kServer.c_str(), (dir.path() / "script.json").c_str(), "--log", log.c_str(),
            nullptr);
    ::_exit(127);
  }
  nlohmann::json info;
  // Up to 300 rounds of 100 ms, so about 30 seconds for the server to start.
  for (int i = 0; i < 300 && info.is_null(); ++i) {
    ::usleep(100000);
    // Opened anew each round, since the child may not have created or filled the file yet.
    std::ifstream file(ready);
    std::string line;
    if (std::getline(file, line) && !line.empty()) info = nlohmann::json::parse(line, nullptr, false);
  }
  ASSERT_TRUE(info.is_object()) << "the server did not start";
  const std::string url = info["url"].get<std::string>() + "/latest.json";
  ::setenv("SSL_CERT_FILE", info["ca"].get<std::string>().c_str(), 1);
  // Returns the body, a space and the status, so an empty 404 reads " 404". Without any response
  // head the status is "none".
  const auto fetch = [&] {
    std::string body;
    platform::HttpBodyHandler handler;
    handler.on_chunk = [&](std::span<const std::uint8_t> chunk) {
      body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      return true;
    };
    const auto result =
        platform::make_curl_http_client()->get({url, {}, std::nullopt, std::nullopt}, handler);
    return body + " " + (result.head ? std::to_string(result.head->status) : "none");
  };
  EXPECT_EQ(fetch(), " 404");
  // Must come second: the same request now gets the next answer of the list.
  EXPECT_EQ(fetch(), R"({"version":"0.3.0"} 200)");
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The server has to end by itself with 0 on SIGTERM. Had the signal simply killed it, WIFEXITED
  // would be false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Read only after the server has ended, so no line can still be on its way.
  std::ifstream lines(log);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    const auto request = nlohmann::json::parse(line);
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["target"], "/latest.json");
    ++count;
  }
  // One line for each fetch, the one answered with 404 included.
  EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace quorvel::update_flow
