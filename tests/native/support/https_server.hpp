// A loopback HTTPS server for tests: a certificate from a test CA made with the openssl tool,
// answers scripted per path (status, headers, body, delay before the status line, a stall or a
// dropped connection mid-body, a connection dropped before the status line), and a record of
// every request it received (method, target, headers).
//
// Used in-process by the native tests and, through tests/https_server/, as the standalone
// executable quorvel-test-https-server scripted by a JSON file.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvel::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A CA certificate and a server certificate for 127.0.0.1 and localhost signed by it, made with
// the openssl command-line tool in a folder of their own.
class TestCertificates {
 public:
  // Makes them in `dir` (created when missing). `error` explains a failure.
  // Keys are ECDSA P-256 unless `rsa` asks for RSA 2048 (Wine's certificate chain check verifies
  // no ECDSA signatures).
  static std::optional<TestCertificates> make(const std::filesystem::path& dir, std::string& error,
                                              bool rsa = false);
  // One set per test process, in a temporary folder removed at exit; nullptr when openssl is
  // missing or fails (tests skip then).
  static const TestCertificates* shared();

  std::filesystem::path ca_cert;      // PEM; point SSL_CERT_FILE here
  std::filesystem::path server_cert;  // PEM
  std::filesystem::path server_key;   // PEM
};

struct ScriptedResponse {
  enum class Drop {
    None,
    BeforeStatus,  // close the connection without sending anything
    MidBody,       // send the headers and `split_at` bytes of the body, then close
  };

  int status = 200;
  Headers headers;
  std::string body;
  std::chrono::milliseconds delay{0};  // wait before the status line
  Drop drop = Drop::None;
  std::optional<std::size_t> split_at;  // default: half the body
  std::chrono::milliseconds stall{0};   // pause after `split_at` bytes, then send the rest
  bool content_length = true;           // send Content-Length (the full body's length)
  // The body is `body` sent `repeat` times over, produced as it is sent and never held whole
  // (a 2 GiB answer costs the server one copy of `body`). Not combined with drop or stall.
  std::uint64_t repeat = 1;
  // Sends the body `trickle_bytes` at a time with a pause of `trickle_every` after each piece.
  std::size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_every{0};

  // Validators sent with the answer, and whether a "Range: bytes=N-" request is answered with 206
  // and the rest of the body: only when its If-Range (if any) equals the ETag or Last-Modified
  // value; otherwise the whole body as scripted. A start at or past the end answers 416. Drops and
  // stalls then apply to the part sent.
  std::optional<std::string> etag;
  std::optional<std::string> last_modified;
  bool ranges = false;

  static ScriptedResponse ok(std::string body, std::string content_type = "application/json");
  static ScriptedResponse with_status(int status, std::string body = {});
  // Reads the JSON form used by the standalone server's script file:
  // {"status":200,"headers":{"Name":"value"},"body":"...","body_file":"path","delay_ms":0,
  //  "drop":"before_status"|"mid_body","split_at":N,"stall_ms":N,"content_length":true,
  //  "repeat":N,"trickle_bytes":N,"trickle_ms":N,"etag":"\"v1\"","last_modified":"...","ranges":true}
  static ScriptedResponse from_json(const nlohmann::json& json, const std::filesystem::path& base_dir);
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  Headers headers;
  [[nodiscard]] std::optional<std::string> header(const std::string& name) const;  // case-insensitive
  [[nodiscard]] std::string path() const;                                          // target without the query
};

class HttpsServer {
 public:
  // Listens on 127.0.0.1 at `port` (0: any free port) with the given certificates.
  HttpsServer(const TestCertificates& certificates, int port = 0);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  [[nodiscard]] bool running() const { return listen_fd_ >= 0; }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] int port() const { return port_; }
  // "https://127.0.0.1:<port>" + path
  [[nodiscard]] std::string url(const std::string& path) const;

  // Answers for a path (the target without query): each request takes the next response, the
  // last one repeats. An unscripted path answers 404.
  void script(const std::string& path, std::vector<ScriptedResponse> responses);
  void script(const std::string& path, ScriptedResponse response) {
    script(path, std::vector{std::move(response)});
  }
  void clear_script();

  // Called with each request as it is recorded (from a server thread).
  void on_request(std::function<void(const RecordedRequest&)> observer);

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] std::vector<RecordedRequest> requests_for(const std::string& path) const;
  void clear_requests();

  void stop();

 private:
  struct Route {
    std::vector<ScriptedResponse> responses;
    std::size_t served = 0;
  };
  void accept_loop();
  void serve(int fd);
  ScriptedResponse next_response(const std::string& path);
  bool wait_or_stop(std::chrono::milliseconds duration);

  struct Tls;
  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::string error_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex mutex_;
  std::condition_variable stop_signal_;
  std::map<std::string, Route> routes_;
  std::vector<RecordedRequest> requests_;
  std::function<void(const RecordedRequest&)> observer_;
  std::set<int> open_fds_;
  std::vector<std::thread> connections_;
};

}  // namespace quorvel::test
