// quorvel-page-server [port]
//
// Serves the page protocol over plain HTTP on 127.0.0.1 so that a browser can load the real
// built pages with their real headers. Every GET is answered with the page protocol's answer for
// the page-origin URL of its request target; status, headers and body are passed on unchanged.
// With port 0 (the default) the system picks a free port. The first line on standard output is
// "port N", the second the base URL.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "config/config.hpp"
#include "hosting/page_protocol.hpp"
#include "tools/page_server/http_exchange.hpp"

namespace {

using quorvel::page_server::kMaxRequestHead;

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

std::string plain_answer(int status, std::string text) {
  quorvel::platform::PageResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain"}};
  response.body = std::move(text);
  return quorvel::page_server::serialize(response, true);
}

// Ends a connection after the answer: reading what the client still sends keeps the close from
// resetting the connection before the client has read the answer.
void finish(int fd) {
  ::shutdown(fd, SHUT_WR);
  char buffer[4096];
  size_t drained = 0;
  ssize_t got;
  while (drained < (1u << 20) && (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
    drained += static_cast<size_t>(got);
  ::close(fd);
}

// One request per connection; the answer closes it.
void serve_connection(int fd, const quorvel::platform::PageProtocolHandler& handler) {
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > kMaxRequestHead) {
      send_all(fd, plain_answer(431, "request head too large"));
      finish(fd);
      return;
    }
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ::close(fd);
      return;
    }
    head.append(buffer, static_cast<size_t>(got));
  }
  const auto request = quorvel::page_server::parse_request_head(head.substr(0, head.find("\r\n\r\n")));
  if (!request) {
    send_all(fd, plain_answer(400, "malformed request"));
  } else if (request->method != "GET" && request->method != "HEAD") {
    send_all(fd, plain_answer(405, "only GET is served"));
  } else {
    const auto response = handler(quorvel::page_server::page_url(request->target));
    send_all(fd, quorvel::page_server::serialize(response, request->method == "GET"));
  }
  finish(fd);
}

int fail(const std::string& message) {
  std::cerr << "quorvel-page-server: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) return fail("usage: quorvel-page-server [port]");
  unsigned port = 0;
  if (argc == 2) {
    const std::string_view text = argv[1];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port > 65535)
      return fail("port must be 0-65535");
  }

  auto record = quorvel::config::build_record();
  if (!record) return fail(record.error().message);
  const auto handler = quorvel::hosting::make_page_protocol_handler(record.value());

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return fail(std::string("socket: ") + std::strerror(errno));
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return fail(std::string("bind: ") + std::strerror(errno));
  }
  if (::listen(listener, 64) != 0) return fail(std::string("listen: ") + std::strerror(errno));
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const unsigned bound = ntohs(address.sin_port);
  std::printf("port %u\nhttp://127.0.0.1:%u/\n", bound, bound);
  std::fflush(stdout);

  ::signal(SIGPIPE, SIG_IGN);
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
      return fail(std::string("accept: ") + std::strerror(errno));
    }
    std::thread(serve_connection, fd, std::cref(handler)).detach();
  }
}
