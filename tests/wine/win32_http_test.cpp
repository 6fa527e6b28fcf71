// The WinHTTP client's refusals that need no server: plain http, a URL that is not absolute, and a
#include <optional>

// port where nothing listens (the "could not connect" class that the update flow shows as
// offline). Its transfers against a real HTTPS server are run by the wine layer through the
// update tool.
#include <gtest/gtest.h>

#include <winsock2.h>

#include "platform/http.hpp"

namespace quorvel::platform {
namespace {

HttpResult fetch(const std::string& url) {
  return make_system_http_client({std::chrono::seconds(5), std::chrono::seconds(5)})
      ->get(HttpRequest{url, {}, std::nullopt, std::nullopt}, HttpBodyHandler{});
}

TEST(WinHttp, OnlyHttpsIsSpoken) {
  const auto result = fetch("http://localhost:1/latest.json");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure->kind, HttpFailureKind::Other);
  EXPECT_FALSE(result.head);
  EXPECT_FALSE(fetch("not a url").ok());
}

TEST(WinHttp, NothingListeningIsAConnectFailure) {
  // A port that was free a moment ago.
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int length = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  closesocket(probe);
  WSACleanup();

  const auto result = fetch("https://localhost:" + std::to_string(port) + "/latest.json");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure->kind, HttpFailureKind::Connect) << result.failure->message;
  EXPECT_FALSE(result.head);
}

}  // namespace
}  // namespace quorvel::platform
