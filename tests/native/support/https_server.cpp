/*
 * Runs an HTTPS server on the loopback interface that plays back scripted answers and records what
 * clients asked. One thread accepts connections and starts a thread for each, which does the TLS
 * handshake, reads one request head, records it, tells the observer, picks the route's next
 * response, adjusts it for a range and sends it with the scripted pauses or drops. Routes,
 * records, open sockets and connection threads are shared under one mutex. Stopping sets a flag,
 * wakes sleeping or blocked connections and joins the threads before the listening socket is
 * closed. The certificates come from running the openssl tool.
 */
#include "support/https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace quorvel::test {
namespace {

// The size is tested before each read of up to 4096 bytes, so a head may end slightly above this
// limit. Reading then stops and what has arrived is parsed.
constexpr std::size_t kMaxRequestHead = 64 * 1024;

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Output is appended, so one log gathers the messages of successive commands; only exit status 0
// counts as success.
bool run_quietly(const std::string& command, const std::filesystem::path& log) {
  const auto line = command + " >>'" + log.string() + "' 2>&1";
  return std::system(line.c_str()) == 0;
}

std::string reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 416:
      return "Range Not Satisfiable";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// A file that cannot be opened yields an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

}  // namespace

// ---- Certificates ----------------------------------------------------------------------------

std::optional<TestCertificates> TestCertificates::make(const std::filesystem::path& dir, std::string& error,
                                                       bool rsa) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    error = "cannot create " + dir.string();
    return std::nullopt;
  }
  const auto log = dir / "openssl.log";
  const auto q = [&](const std::string& name) { return "'" + (dir / name).string() + "'"; };
  {
    // The inner block closes the stream, so the extensions are on disk before openssl reads them.
    std::ofstream ext(dir / "server.ext");
    ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
           "basicConstraints=critical,CA:FALSE\n"
           "keyUsage=critical,digitalSignature\n"
           "extendedKeyUsage=serverAuth\n"
           "subjectKeyIdentifier=hash\n"
           "authorityKeyIdentifier=keyid,issuer\n";
  }
  // Holds the key options for either kind, RSA included. With -nodes the private keys are written
  // unencrypted, so openssl does not ask for a passphrase.
  const std::string ec_key =
      rsa ? " -newkey rsa:2048 -nodes" : " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  // Three steps, each needing the files of the one before: a self-signed CA, a server key with its
  // signing request, then the CA's signature over that request with the extensions from
  // server.ext. The && chain stops at the first failure, so the log ends with its message.
  const bool made =
      run_quietly("openssl req -x509" + ec_key + " -keyout " + q("ca.key") + " -out " + q("ca.pem") +
                      " -days 3 -subj '/CN=Quorvel Test CA' -addext 'basicConstraints=critical,CA:TRUE'"
                      " -addext 'keyUsage=critical,keyCertSign,cRLSign'",
                  log) &&
      run_quietly("openssl req" + ec_key + " -keyout " + q("server.key") + " -out " + q("server.csr") +
                      " -subj '/CN=127.0.0.1'",
                  log) &&
      run_quietly("openssl x509 -req -in " + q("server.csr") + " -CA " + q("ca.pem") + " -CAkey " +
                      q("ca.key") + " -CAcreateserial -out " + q("server.pem") + " -days 3 -extfile " +
                      q("server.ext"),
                  log);
  if (!made) {
    error = "openssl failed: " + read_file(log);
    return std::nullopt;
  }
  return TestCertificates{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
}

const TestCertificates* TestCertificates::shared() {
  // The static initializer runs once even when several threads call at the same time, and a
  // failure is remembered too: later calls return nullptr without trying openssl again. The
  // process id in the folder name keeps test processes running side by side apart.
  static const std::optional<TestCertificates> certificates = [] {
    auto dir = std::filesystem::temp_directory_path() / ("quorvel-test-ca-" + std::to_string(::getpid()));
    std::string error;
    auto made = make(dir, error);
    if (made) {
      // std::atexit takes a plain function, so the lambda cannot capture the path and reads this
      // static instead. It is constructed before the handler is registered, hence destroyed only
      // after the handler has run.
      static const std::filesystem::path remove_at_exit = dir;
      std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(remove_at_exit, ignored);
      });
    }
    return made;
  }();
  return certificates ? &*certificates : nullptr;
}

// ---- Scripts and records ----------------------------------------------------------------------

ScriptedResponse ScriptedResponse::ok(std::string body, std::string content_type) {
  ScriptedResponse response;
  response.body = std::move(body);
  response.headers = {{"Content-Type", std::move(content_type)}};
  return response;
}

ScriptedResponse ScriptedResponse::with_status(int status, std::string body) {
  ScriptedResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

ScriptedResponse ScriptedResponse::from_json(const nlohmann::json& json,
                                             const std::filesystem::path& base_dir) {
  ScriptedResponse response;
  // Absent keys fall back to the defaults given here, while a value of the wrong JSON type makes
  // the library throw.
  response.status = json.value("status", 200);
  if (const auto it = json.find("headers"); it != json.end()) {
    if (it->is_object()) {
      for (const auto& [name, value] : it->items())
        response.headers.emplace_back(name, value.get<std::string>());
    } else if (it->is_array()) {
      // The array form, [["Name","value"], ...], keeps the written order and allows a name to
      // appear twice, which an object cannot express.
      for (const auto& pair : *it)
        response.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
  }
  response.body = json.value("body", std::string{});
  // When both are given, body_file wins over body. A relative path is resolved against base_dir,
  // not the working directory.
  if (const auto it = json.find("body_file"); it != json.end()) {
    std::filesystem::path file = it->get<std::string>();
    response.body = read_file(file.is_absolute() ? file : base_dir / file);
  }
  response.delay = std::chrono::milliseconds(json.value("delay_ms", 0));
  const auto drop = json.value("drop", std::string{});
  // Any other text, including a misspelled one, means no drop.
  response.drop = drop == "before_status" ? Drop::BeforeStatus
                  : drop == "mid_body"    ? Drop::MidBody
                                          : Drop::None;
  if (const auto it = json.find("split_at"); it != json.end()) response.split_at = it->get<std::size_t>();
  response.stall = std::chrono::milliseconds(json.value("stall_ms", 0));
  response.content_length = json.value("content_length", true);
  response.repeat = json.value("repeat", std::uint64_t{1});
  response.trickle_bytes = json.value("trickle_bytes", std::size_t{0});
  response.trickle_every = std::chrono::milliseconds(json.value("trickle_ms", 0));
  if (const auto it = json.find("etag"); it != json.end()) response.etag = it->get<std::string>();
  if (const auto it = json.find("last_modified"); it != json.end())
    response.last_modified = it->get<std::string>();
  response.ranges = json.value("ranges", false);
  return response;
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  const auto wanted = lower(name);
  // The first match wins when a header was sent more than once.
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

std::string RecordedRequest::path() const {
  // Without a '?' find returns npos, and substr then keeps the whole target.
  return target.substr(0, target.find('?'));
}

// ---- Server ------------------------------------------------------------------------------------

struct HttpsServer::Tls {
  SSL_CTX* context = nullptr;
  ~Tls() {
    if (context) SSL_CTX_free(context);
  }
};

// Failures are not thrown: they leave a text in error_ and listen_fd_ at -1, so running() answers
// false and no thread is started.
HttpsServer::HttpsServer(const TestCertificates& certificates, int port) : tls_(std::make_unique<Tls>()) {
  // A client that hangs up mid-response must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  tls_->context = SSL_CTX_new(TLS_server_method());
  if (!tls_->context ||
      SSL_CTX_use_certificate_chain_file(tls_->context, certificates.server_cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_->context, certificates.server_key.c_str(), SSL_FILETYPE_PEM) != 1) {
    error_ = "cannot load the server certificate";
    return;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t length = sizeof address;
  // With port 0 the kernel picks a port at bind; getsockname writes it back into address, from
  // where port_ takes it.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error_ = "cannot listen on 127.0.0.1";
    if (fd >= 0) ::close(fd);
    return;
  }
  // Must be set before the thread starts, since accept_loop polls this descriptor at once.
  listen_fd_ = fd;
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsServer::~HttpsServer() {
  // The threads use this object's members, so they have to be joined before the members are
  // destroyed.
  stop();
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsServer::script(const std::string& path, std::vector<ScriptedResponse> responses) {
  std::lock_guard lock(mutex_);
  // Scripting a path again replaces its list and restarts the count at the first response.
  routes_[path] = Route{std::move(responses), 0};
}

void HttpsServer::clear_script() {
  std::lock_guard lock(mutex_);
  routes_.clear();
}

void HttpsServer::on_request(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

std::vector<RecordedRequest> HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> HttpsServer::requests_for(const std::string& path) const {
  std::vector<RecordedRequest> matching;
  // Works on the copy that requests() returns, so entries can be moved out without touching the
  // record.
  for (auto& request : requests()) {
    if (request.path() == path) matching.push_back(std::move(request));
  }
  return matching;
}

void HttpsServer::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void HttpsServer::stop() {
  // Only the first call does the work. The flag is set before the mutex is taken, which
  // accept_loop and wait_or_stop rely on.
  if (stopping_.exchange(true)) return;
  {
    std::lock_guard lock(mutex_);
    // Shutdown wakes threads blocked in a TLS read or write. The descriptors are left open here
    // because each connection thread closes its own.
    for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stop_signal_.notify_all();
  // The acceptor goes first: once it has ended, no further thread can be added to connections_.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    // The list is swapped out so that the joins happen without the lock; finishing connections
    // need it to leave open_fds_.
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

// Answers true when the whole duration passed and false when the server is stopping. Because
// stop() takes the mutex between setting the flag and notifying, a waiter either sees the flag or
// is already waiting when the signal comes.
bool HttpsServer::wait_or_stop(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !stop_signal_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

void HttpsServer::accept_loop() {
  while (!stopping_) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    // The 50 ms limit makes the loop look at stopping_ regularly, as nothing else wakes this poll
    // when the server stops.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // Checked again under the lock: either stop() finds this socket in open_fds_ and shuts it
    // down, or the flag is seen here and the socket is closed at once.
    if (stopping_) {
      ::close(fd);
      break;
    }
    open_fds_.insert(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

ScriptedResponse HttpsServer::next_response(const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto it = routes_.find(path);
  if (it == routes_.end() || it->second.responses.empty())
    return ScriptedResponse::with_status(404, "not found");
  auto& route = it->second;
  // With two responses, requests one to four get indexes 0, 1, 1, 1. The empty list was ruled out
  // above, so size() - 1 cannot wrap.
  const auto index = std::min(route.served, route.responses.size() - 1);
  ++route.served;
  return route.responses[index];
}

namespace {

// Turns a scripted whole answer into the answer to a "Range: bytes=N-" request, as a server with
// byte ranges would: 206 with the rest when If-Range is absent or names the current validator.
void answer_range(const RecordedRequest& request, ScriptedResponse& response) {
  // Validators go out even when the answer stays whole, so a client can send one back later in
  // If-Range.
  if (response.etag) response.headers.emplace_back("ETag", *response.etag);
  if (response.last_modified) response.headers.emplace_back("Last-Modified", *response.last_modified);
  if (!response.ranges || response.status != 200 || response.repeat != 1) return;
  response.headers.emplace_back("Accept-Ranges", "bytes");
  const auto range = request.header("Range");
  // Only the open-ended form is handled; "bytes=0-499" ends in a digit and gets the whole body.
  if (!range || range->rfind("bytes=", 0) != 0 || range->back() != '-') return;
  // A missing validator compares as an empty string, so a non-empty If-Range cannot match it.
  if (const auto if_range = request.header("If-Range"); if_range && *if_range != response.etag.value_or("") &&
                                                        *if_range != response.last_modified.value_or("")) {
    return;
  }
  std::size_t first = 0;
  try {
    // Cuts the digits from between "bytes=" and the final '-': "bytes=400-" has 10 characters, so
    // substr(6, 3) gives "400". If there is no number, or it is too large, stoull throws and the
    // whole body is sent.
    first = std::stoull(range->substr(6, range->size() - 7));
  } catch (...) {
    return;
  }
  const auto size = response.body.size();
  if (first >= size) {
    response.status = 416;
    response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    response.body.clear();
    return;
  }
  response.status = 206;
  // For a body of 1000 bytes and a start of 400 this gives "bytes 400-999/1000", and 600 bytes
  // remain.
  response.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                     std::to_string(size - 1) + "/" + std::to_string(size));
  response.body = response.body.substr(first);
  // split_at counts from the start of the full body, so it is moved to the shortened one: 600 with
  // a start of 400 becomes 200, and 300 becomes 0.
  if (response.split_at) response.split_at = *response.split_at > first ? *response.split_at - first : 0;
}

}  // namespace

void HttpsServer::serve(int fd) {
  SSL* ssl = SSL_new(tls_->context);
  SSL_set_fd(ssl, fd);
  // Each way out of serve calls this once. An orderly end sends the TLS close notice; otherwise
  // the connection just closes, which lets the client notice a cut. The descriptor leaves
  // open_fds_ before it is closed, so stop() cannot shut down a reused number.
  const auto finish = [&](bool orderly) {
    if (orderly) SSL_shutdown(ssl);
    SSL_free(ssl);
    {
      std::lock_guard lock(mutex_);
      open_fds_.erase(fd);
    }
    ::close(fd);
  };
  if (SSL_accept(ssl) != 1) {
    finish(false);
    return;
  }
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
    const int got = SSL_read(ssl, buffer, sizeof buffer);
    if (got <= 0) {
      finish(false);
      return;
    }
    head.append(buffer, static_cast<std::size_t>(got));
  }

  RecordedRequest request;
  std::istringstream lines(head.substr(0, head.find("\r\n\r\n")));
  std::string line;
  std::getline(lines, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream request_line(line);
  request_line >> request.method >> request.target;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    request.headers.emplace_back(line.substr(0, colon), value);
  }
  std::function<void(const RecordedRequest&)> observer;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // The observer is copied and called outside the lock, because the server's own methods lock
    // the same mutex. It runs before the response is chosen, so it can still script the answer to
    // this request.
    observer = observer_;
  }
  if (observer) observer(request);

  auto response = next_response(request.path());
  answer_range(request, response);
  if (response.delay.count() > 0 && !wait_or_stop(response.delay)) {
    finish(false);
    return;
  }
  if (response.drop == ScriptedResponse::Drop::BeforeStatus) {
    finish(false);
    return;
  }
  std::string out =
      "HTTP/1.1 " + std::to_string(response.status) + " " + reason_phrase(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  // The length is that of the full body, or of the ranged part, even if a drop will cut it short.
  // Statuses 204 and 1xx carry none.
  if (response.content_length && response.status != 204 && response.status >= 200) {
    out += "Content-Length: " + std::to_string(response.body.size() * response.repeat) + "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  const bool splits = response.drop == ScriptedResponse::Drop::MidBody || response.stall.count() > 0;
  // A split point beyond the end is clamped, so the substr calls below stay in range.
  const auto split = std::min(response.split_at.value_or(response.body.size() / 2), response.body.size());
  const auto send = [&](const std::string& bytes) {
    // Empty text counts as sent, so SSL_write is not called with length zero.
    return bytes.empty() || SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) > 0;
  };
  if (response.repeat != 1 || response.trickle_bytes > 0) {
    // Streamed: the head, then the body piece by piece as the client takes it.
    bool sent = send(out);
    // Each round cuts the body afresh: 10 bytes with pieces of 4, repeated twice, go out as 4, 4,
    // 2, 4, 4, 2. An empty body makes piece 0, but the inner loop is then not entered.
    const std::size_t piece = response.trickle_bytes > 0 ? response.trickle_bytes : response.body.size();
    for (std::uint64_t round = 0; sent && round < response.repeat; ++round) {
      for (std::size_t at = 0; sent && at < response.body.size(); at += piece) {
        sent = send(response.body.substr(at, piece));
        if (sent && response.trickle_every.count() > 0) sent = wait_or_stop(response.trickle_every);
      }
    }
    finish(sent);
    return;
  }
  if (!send(out + (splits ? response.body.substr(0, split) : response.body))) {
    finish(false);
    return;
  }
  if (splits) {
    if (response.drop == ScriptedResponse::Drop::MidBody) {
      finish(false);
      return;
    }
    if (!wait_or_stop(response.stall) || !send(response.body.substr(split))) {
      finish(false);
      return;
    }
  }
  finish(true);
}

}  // namespace quorvel::test
