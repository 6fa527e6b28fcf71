// quorvel-test-https-server SCRIPT.json [--log REQUESTS.jsonl] [--cert-dir DIR] [--port N] [--keys rsa|ec]
//
// Serves the script's routes over HTTPS on 127.0.0.1 with a certificate from a test CA made
// with openssl. Prints one JSON line when ready: {"port":N,"url":"https://127.0.0.1:N","ca":PATH}
// (point SSL_CERT_FILE at "ca"). Each request is appended to the log as one JSON line
// {"method","target","headers":[[name,value],...]} as it arrives. The script file is read again
// when it changes, so a test can change the answers between runs. Runs until SIGTERM or SIGINT.
//
// Script: {"routes": {"/path": [response, ...] or response}}; each request to a path takes the
// next response, the last one repeats; a response is as ScriptedResponse::from_json reads it.
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/https_server.hpp"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) {
  g_stop = 1;
}

std::filesystem::file_time_type modified(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::last_write_time(path, ignored);
}

bool load_script(quorvel::test::HttpsServer& server, const std::filesystem::path& path) {
  std::ifstream file(path);
  const auto script = nlohmann::json::parse(file, nullptr, false);
  if (script.is_discarded() || !script.is_object()) {
    std::cerr << "quorvel-test-https-server: cannot read the script " << path << "\n";
    return false;
  }
  server.clear_script();
  const auto base = path.parent_path();
  const auto routes = script.value("routes", nlohmann::json::object());
  for (const auto& [route, answers] : routes.items()) {
    std::vector<quorvel::test::ScriptedResponse> responses;
    if (answers.is_array()) {
      for (const auto& answer : answers)
        responses.push_back(quorvel::test::ScriptedResponse::from_json(answer, base));
    } else {
      responses.push_back(quorvel::test::ScriptedResponse::from_json(answers, base));
    }
    server.script(route, std::move(responses));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: quorvel-test-https-server SCRIPT.json [--log FILE] [--cert-dir DIR] [--port N] "
                 "[--keys rsa|ec]\n";
    return 2;
  }
  const std::filesystem::path script_path = std::filesystem::absolute(argv[1]);
  std::filesystem::path log_path;
  std::filesystem::path cert_dir;
  int port = 0;
  bool rsa = false;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--log")
      log_path = argv[i + 1];
    else if (option == "--cert-dir")
      cert_dir = argv[i + 1];
    else if (option == "--port")
      port = std::atoi(argv[i + 1]);
    else if (option == "--keys")
      rsa = std::string(argv[i + 1]) == "rsa";
  }
  if (cert_dir.empty()) cert_dir = script_path.parent_path() / "test-ca";

  std::string error;
  const auto certificates = quorvel::test::TestCertificates::make(cert_dir, error, rsa);
  if (!certificates) {
    std::cerr << "quorvel-test-https-server: " << error << "\n";
    return 1;
  }
  quorvel::test::HttpsServer server(*certificates, port);
  if (!server.running()) {
    std::cerr << "quorvel-test-https-server: " << server.error() << "\n";
    return 1;
  }
  if (!load_script(server, script_path)) return 1;
  auto loaded_at = modified(script_path);

  std::mutex log_mutex;
  std::ofstream log;
  if (!log_path.empty()) log.open(log_path, std::ios::app);
  server.on_request([&](const quorvel::test::RecordedRequest& request) {
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : request.headers) headers.push_back({name, value});
    const nlohmann::json line = {
        {"method", request.method}, {"target", request.target}, {"headers", headers}};
    std::lock_guard lock(log_mutex);
    if (log.is_open()) log << line.dump() << std::endl;
  });

  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::cout << nlohmann::json{{"port", server.port()},
                              {"url", server.url("")},
                              {"ca", certificates->ca_cert.string()}}
                   .dump()
            << std::endl;

  while (!g_stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (const auto now = modified(script_path); now != loaded_at) {
      loaded_at = now;
      (void)load_script(server, script_path);
    }
  }
  server.stop();
  return 0;
}
