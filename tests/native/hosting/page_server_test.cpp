// The loopback adapter, run as the real executable: every GET gets the page protocol's answer for
// the page-origin URL of its target, unchanged.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "config/config.hpp"
#include "hosting/page_protocol.hpp"

namespace quorvel::hosting {
namespace {

// Runs the server as a child process for the lifetime of the object. The child's standard output
// comes back through a pipe, and its first two lines tell the port and the address, so
// construction also waits until the server has announced itself.
class PageServer {
 public:
  PageServer() {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    // The child must never return into the test runner: it either becomes the server or leaves
    // through _exit, which skips the parent's exit handlers and buffered output.
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      const std::string program = QUORVEL_BINARY_DIR "/quorvel-page-server";
      ::execl(program.c_str(), program.c_str(), "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its own copy of the write end by now. If it were still open, a child
    // that fails to start would not produce an end of file and the reads below would wait forever.
    FILE* stream = ::fdopen(out[0], "r");
    char line[128] = {};
    // fgets keeps the newline, so the expected lines in the tests end with one.
    if (std::fgets(line, sizeof line, stream) != nullptr) first_line_ = line;
    if (std::fgets(line, sizeof line, stream) != nullptr) second_line_ = line;
    std::fclose(stream);
    // If the line is missing or different, the port stays 0, which the tests check before they
    // connect.
    std::sscanf(first_line_.c_str(), "port %d", &port_);
  }
  ~PageServer() {
    // The pid is -1 when the pipe or the fork failed, and kill with -1 would signal every process
    // the user may signal. Waiting after the signal reaps the child.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  const std::string& first_line() const { return first_line_; }
  const std::string& second_line() const { return second_line_; }

  // Sends raw request bytes and answers everything the server writes until it closes.
  std::string exchange(const std::string& request) const {
    // Each exchange uses a new connection. The sending side is shut down after the request, so the
    // server sees its end even when the request is incomplete, and the reading goes on until the
    // server closes.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      // An empty answer matches no expected response, so a refused connection shows up as a failed
      // comparison.
      return {};
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[65536];
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(got));
    ::close(fd);
    return answer;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string first_line_, second_line_;
};

// The bytes the server must send for a page-protocol answer.
std::string expected_http(const platform::PageResponse& response, bool body) {
  // For a status other than 200 the reason is empty, but the space before it remains.
  std::string out =
      "HTTP/1.1 " + std::to_string(response.status) + (response.status == 200 ? " OK" : " ") + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  // The length is that of the whole body even when the body is left out, as for HEAD.
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
  return body ? out + response.body : out;
}

TEST(PageServer, AnswersEveryGetWithThePageProtocolAnswer) {
  const PageServer server;
  ASSERT_GT(server.port(), 0) << server.first_line();
  EXPECT_EQ(server.first_line(), "port " + std::to_string(server.port()) + "\n");
  EXPECT_EQ(server.second_line(), "http://127.0.0.1:" + std::to_string(server.port()) + "/\n");

  const auto record = config::build_record();
  ASSERT_TRUE(record.ok());
  // The expected answers come from the same embedded table and policy, computed in the test
  // process, so any difference is due to the HTTP layer.
  const PageProtocol protocol(embedded_assets(), record.value().policy);
  // The targets go over the wire undecoded; queries, percent escapes and case must reach the page
  // protocol as they were sent.
  for (const std::string target : {"/", "/updates", "/updates.html?x=1", "/assets/missing.js", "/ABOUT.HTML",
                                   "/assets%2Fnothing", "/%FF"}) {
    SCOPED_TRACE(target);
    const auto answer = server.exchange("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(answer, expected_http(protocol.answer("quorvel://localhost" + target), true));
  }
  for (const auto& asset : embedded_assets().all()) {
    const std::string target(asset.key);
    // This request has no Host header and is still answered.
    EXPECT_EQ(server.exchange("GET " + target + " HTTP/1.1\r\n\r\n"),
              expected_http(protocol.answer("quorvel://localhost" + target), true))
        << target;
  }
  // A proxy-style absolute target names the same path; HEAD has no body.
  EXPECT_EQ(server.exchange("GET http://127.0.0.1/about HTTP/1.1\r\n\r\n"),
            expected_http(protocol.answer("quorvel://localhost/about"), true));
  EXPECT_EQ(server.exchange("HEAD /about.html HTTP/1.1\r\n\r\n"),
            expected_http(protocol.answer("quorvel://localhost/about.html"), false));
}

TEST(PageServer, RefusesWhatIsNotARequestForAPage) {
  const PageServer server;
  ASSERT_GT(server.port(), 0);
  struct Row {
    std::string request, status_line;
  };
  // The last request never ends its header, so the refusal has to come from its size alone: over
  // 70000 bytes without a blank line.
  const Row rows[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed\r\n"},
      {"GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET / SPDY/3\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"GET /" + std::string(70000, 'a'), "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
  };
  for (const auto& row : rows) {
    // Only the status line is compared, and the message is cut to 40 characters to keep the long
    // request out of the output.
    EXPECT_TRUE(server.exchange(row.request).starts_with(row.status_line)) << row.request.substr(0, 40);
  }
  // The server goes on answering after refusals and a client that leaves without a request.
  server.exchange("");
  EXPECT_TRUE(server.exchange("GET / HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK\r\n"));
}

}  // namespace
}  // namespace quorvel::hosting
