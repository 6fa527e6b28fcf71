// The update package path at its size limit (512 MiB), each figure beside a floor measured in the
// same run on the same bytes:
//   verification (prehashed signature)   vs  b2sum -l 512
//   download + verification from the     vs  curl -o /dev/null of the same URL, and
//     loopback HTTPS server, streamed to     vs  curl -o FILE followed by fsync of FILE (the floor
//     disk (own process; peak resident          of a package that ends up on disk)
//     memory reported as peak_rss_MiB)
//   quorvel-update-tool check + download   peak resident memory of the whole program (goal
//     of the same package                    48 MiB) and its time beside curl -o FILE + fsync
//   staging into the store (with fsync)  vs  dd … conv=fsync
// Needs the minisign, b2sum, curl and dd programs and the quorvel-test-https-server executable;
// a benchmark whose peer is missing reports an error instead of a figure.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "formats/base64.hpp"
#include "platform/http.hpp"
#include "update_flow/download/download.hpp"
#include "update_flow/download/staged_store.hpp"
#include "update_flow/verify/minisign.hpp"

namespace fs = std::filesystem;
namespace uf = quorvel::update_flow;

namespace {

constexpr std::size_t kSize = uf::kPackageSizeLimit;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int run_quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

double seconds_of(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Everything the benchmarks share, made once: the package on disk and in memory, its key and
// signature, and the loopback server answering it.
struct Fixture {
  fs::path dir;
  fs::path package_file;
  uf::Bytes package;
  std::string public_key;
  std::string signature;
  pid_t server = -1;
  std::string url;
  std::string ca;
  std::string error;

  Fixture() {
    dir = fs::temp_directory_path() / ("quorvel-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    package.resize(kSize);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i + 8 <= package.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(package.data() + i, &x, 8);
    }
    package_file = dir / "package.bin";
    std::ofstream(package_file, std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
    const auto pub = dir / "key.pub";
    const auto sec = dir / "key.sec";
    if (run_quietly("minisign -G -W -f -p '" + pub.string() + "' -s '" + sec.string() + "'") != 0 ||
        run_quietly("minisign -S -s '" + sec.string() + "' -m '" + package_file.string() +
                    "' -t 'version:0.3.0'") != 0) {
      error = "minisign is needed";
      return;
    }
    public_key = quorvel::formats::encode_base64(quorvel::formats::bytes_of(slurp(pub)));
    signature = quorvel::formats::encode_base64(
        quorvel::formats::bytes_of(slurp(package_file.string() + ".minisig")));
    start_server();
  }

  void write_script(const std::string& manifest) {
    nlohmann::json script = {{"routes",
                              {{"/p.bin",
                                {{{"body_file", package_file.string()},
                                  {"headers", {{"Content-Type", "application/octet-stream"}}}}}}}}};
    // The server scripts routes in name order and reads the package file while it does: a manifest
    // route named after "/p.bin" answers only once the package is there again.
    if (!manifest.empty()) script["routes"]["/updates/latest.json"] = {{{"body", manifest}}};
    std::ofstream(dir / "script.json.new") << script.dump();
    fs::rename(dir / "script.json.new", dir / "script.json");
  }

  void start_server() {
    // The benchmarks live in <build>/bench, the test server in <build>.
    const auto build_dir = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    const std::string program = (build_dir / "quorvel-test-https-server").string();
    if (!fs::exists(program)) {
      error = "quorvel-test-https-server is not built";
      return;
    }
    write_script({});
    const auto ready = dir / "ready.json";
    server = ::fork();
    if (server == 0) {
      if (!std::freopen(ready.c_str(), "w", stdout)) ::_exit(127);
      ::execl(program.c_str(), program.c_str(), (dir / "script.json").c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 600 && url.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::ifstream file(ready);
      std::string line;
      if (!std::getline(file, line) || line.empty()) continue;
      const auto info = nlohmann::json::parse(line, nullptr, false);
      if (!info.is_object()) continue;
      url = info["url"].get<std::string>() + "/p.bin";
      ca = info["ca"].get<std::string>();
    }
    if (url.empty()) error = "the loopback server did not start";
    // The update tool's manifest names the package by the URL the server got; the server reads
    // its script again when it changes.
    if (!url.empty()) {
      const nlohmann::json manifest = {
          {"version", "0.3.0"}, {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}};
      write_script(manifest.dump());
      const auto manifest_url = url.substr(0, url.rfind('/')) + "/updates/latest.json";
      bool reloaded = false;
      for (int i = 0; i < 600 && !reloaded; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reloaded = run_quietly("curl -sf --cacert '" + ca + "' -o /dev/null '" + manifest_url + "'") == 0;
      }
      if (!reloaded) error = "the loopback server did not take the manifest";
    }
    ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  }

  ~Fixture() {
    if (server > 0) {
      ::kill(server, SIGTERM);
      ::waitpid(server, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_VerifyPrehashed(benchmark::State& state) {
  auto& f = fixture();
  if (!f.error.empty() && f.signature.empty()) return state.SkipWithError(f.error.c_str());
  for (auto _ : state) {
    const double s = seconds_of([&] {
      const auto verdict = uf::verify_package(f.package, f.signature, f.public_key, std::string("0.3.0"));
      if (!verdict.accepted()) state.SkipWithError("package refused");
    });
    state.SetIterationTime(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_B2sumFloor(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    state.SetIterationTime(seconds_of([&] {
      if (run_quietly("b2sum -l 512 '" + f.package_file.string() + "'") != 0)
        state.SkipWithError("b2sum failed");
    }));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// Peak resident memory of this process since the mark was last reset, in KiB.
long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The download runs in a child process so that its peak resident memory is its own: the child
// drops the inherited package buffer and resets the peak mark before it starts.
void BM_DownloadAndVerify(benchmark::State& state) {
  auto& f = fixture();
  if (f.url.empty()) return state.SkipWithError(f.error.c_str());
  long peak_kib = 0;
  for (auto _ : state) {
    int status = 0;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return state.SkipWithError("pipe failed");
    state.SetIterationTime(seconds_of([&] {
      const pid_t child = ::fork();
      if (child == 0) {
        uf::Bytes().swap(f.package);
        std::ofstream("/proc/self/clear_refs") << "5";
        uf::UpdateDescriptor descriptor;
        descriptor.version = "0.3.0";
        descriptor.download_url = f.url;
        descriptor.signature = f.signature;
        const auto http = quorvel::platform::make_curl_http_client();
        const auto outcome = uf::download_and_verify(descriptor, *http, f.public_key, f.dir / "app-data");
        const long peak = peak_resident_kib();
        (void)!::write(pipe_fds[1], &peak, sizeof peak);
        if (!outcome) {
          std::fprintf(stderr, "download of %s failed: %s\n", f.url.c_str(), outcome.error().message.c_str());
          ::_exit(1);
        }
        ::_exit(0);
      }
      ::waitpid(child, &status, 0);
    }));
    long child_peak = 0;
    (void)!::read(pipe_fds[0], &child_peak, sizeof child_peak);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("download failed");
    peak_kib = std::max(peak_kib, child_peak);
    fs::remove_all(f.dir / "app-data");
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
  state.counters["rss_goal_MiB"] = 48;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// The floor of a package that ends up on disk: curl writes the body to a file, then the file is
// forced to stable storage.
void BM_CurlFileFsyncFloor(benchmark::State& state) {
  auto& f = fixture();
  if (f.url.empty()) return state.SkipWithError(f.error.c_str());
  const auto out = f.dir / "curl.out";
  for (auto _ : state) {
    state.SetIterationTime(seconds_of([&] {
      if (run_quietly("curl -sf --cacert '" + f.ca + "' -o '" + out.string() + "' '" + f.url + "' && sync '" +
                      out.string() + "'") != 0) {
        state.SkipWithError("curl or sync failed");
      }
    }));
    fs::remove(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// The update tool as users' programs run it: check against the manifest, download, verify and
// stage. Its peak resident memory is what the kernel reports for the child (ru_maxrss).
void BM_UpdateToolDownload(benchmark::State& state) {
  auto& f = fixture();
  if (f.url.empty()) return state.SkipWithError(f.error.c_str());
  const auto build_dir = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  const std::string tool = (build_dir / "quorvel-update-tool").string();
  const auto data = f.dir / "tool-data";
  const auto app_data = data / "app.quorvel";
  long peak_kib = 0;
  std::string last_line;
  for (auto _ : state) {
    fs::remove_all(data);
    fs::create_directories(app_data);
    const auto manifest_url = f.url.substr(0, f.url.rfind('/')) + "/updates/latest.json";
    std::ofstream(app_data / "update-settings.json") << R"({"endpoints":[")" << manifest_url << R"("]})";
    int status = 0;
    rusage usage{};
    state.SetIterationTime(seconds_of([&] {
      const pid_t child = ::fork();
      if (child == 0) {
        // The peak the kernel reports for the child includes what it had before exec: drop the
        // inherited package buffer and reset the mark first.
        uf::Bytes().swap(f.package);
        std::ofstream("/proc/self/clear_refs") << "5";
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        if (!std::freopen((f.dir / "tool.out").c_str(), "w", stdout)) ::_exit(127);
        const std::string pubkey = "pubkey=" + f.public_key;
        ::execl(tool.c_str(), tool.c_str(), pubkey.c_str(), "check", "download", nullptr);
        ::_exit(127);
      }
      ::wait4(child, &status, 0, &usage);
    }));
    std::ifstream out(f.dir / "tool.out");
    for (std::string line; std::getline(out, line);) last_line = line;
    if (!WIFEXITED(status) || last_line.find(R"("status":"ready")") == std::string::npos) {
      state.SkipWithError(("the tool did not stage the package: " + last_line).c_str());
    }
    peak_kib = std::max(peak_kib, usage.ru_maxrss);
  }
  fs::remove_all(data);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_kib) / 1024.0;
  state.counters["rss_goal_MiB"] = 48;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_CurlFloor(benchmark::State& state) {
  auto& f = fixture();
  if (f.url.empty()) return state.SkipWithError(f.error.c_str());
  for (auto _ : state) {
    state.SetIterationTime(seconds_of([&] {
      if (run_quietly("curl -sf --cacert '" + f.ca + "' -o /dev/null '" + f.url + "'") != 0) {
        state.SkipWithError("curl failed");
      }
    }));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_Stage(benchmark::State& state) {
  auto& f = fixture();
  const auto dir = f.dir / "pending-update";
  for (auto _ : state) {
    state.SetIterationTime(seconds_of([&] {
      if (!uf::stage(dir, uf::StagedRecord{"0.3.0", "", f.signature}, f.package))
        state.SkipWithError("stage failed");
    }));
    fs::remove_all(dir);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_DdFsyncFloor(benchmark::State& state) {
  auto& f = fixture();
  const auto out = f.dir / "dd.out";
  for (auto _ : state) {
    state.SetIterationTime(seconds_of([&] {
      if (run_quietly("dd if='" + f.package_file.string() + "' of='" + out.string() + "' bs=4M conv=fsync") !=
          0) {
        state.SkipWithError("dd failed");
      }
    }));
    fs::remove(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

}  // namespace

BENCHMARK(BM_VerifyPrehashed)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_B2sumFloor)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadAndVerify)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlFloor)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlFileFsyncFloor)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateToolDownload)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stage)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DdFsyncFloor)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
