// The page protocol answering every embedded asset, against the floor of Brotli-decoding the same
// stored bytes alone. Reports answer time / floor time; the goal is at most 1.20 (routing,
// policy and headers add at most 20 %).
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "hosting/asset_table.hpp"
#include "hosting/page_protocol.hpp"

namespace {

using quorvel::hosting::embedded_assets;

std::vector<std::string> asset_urls() {
  std::vector<std::string> urls;
  for (const auto& asset : embedded_assets().all())
    urls.push_back("quorvel://localhost" + std::string(asset.key));
  return urls;
}

// The floor: each stored asset decoded into a buffer of its own, as an answer needs.
void BM_DecodeAllAssets(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& asset : embedded_assets().all()) {
      std::string out(asset.size, '\0');
      size_t length = out.size();
      BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &length,
                              reinterpret_cast<uint8_t*>(out.data()));
      benchmark::DoNotOptimize(out.data());
    }
  }
}

void BM_AnswerAllAssets(benchmark::State& state) {
  const auto record = quorvel::config::build_record();
  if (!record) {
    state.SkipWithError(record.error().message.c_str());
    return;
  }
  const quorvel::hosting::PageProtocol protocol(embedded_assets(), record.value().policy);
  const auto urls = asset_urls();
  for (auto _ : state) {
    for (const auto& url : urls) {
      auto response = protocol.answer(url);
      benchmark::DoNotOptimize(response.body.data());
    }
  }
}

// The same pair for the three documents alone, where the policy header is composed.
void BM_DecodeDocuments(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& asset : embedded_assets().all()) {
      if (!asset.key.ends_with(".html")) continue;
      std::string out(asset.size, '\0');
      size_t length = out.size();
      BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &length,
                              reinterpret_cast<uint8_t*>(out.data()));
      benchmark::DoNotOptimize(out.data());
    }
  }
}

void BM_AnswerDocuments(benchmark::State& state) {
  const auto record = quorvel::config::build_record();
  const quorvel::hosting::PageProtocol protocol(embedded_assets(), record.value().policy);
  for (auto _ : state) {
    for (auto url :
         {"quorvel://localhost/", "quorvel://localhost/updates.html", "quorvel://localhost/about.html"}) {
      auto response = protocol.answer(url);
      benchmark::DoNotOptimize(response.body.data());
    }
  }
}

BENCHMARK(BM_DecodeAllAssets);
BENCHMARK(BM_AnswerAllAssets);
BENCHMARK(BM_DecodeDocuments);
BENCHMARK(BM_AnswerDocuments);

// Prints the usual table, then the ratios of each answer benchmark to its floor, in CPU time: on
// a shared machine wall time mostly measures the neighbours.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      // Fastest repetition: the run least disturbed by other work on the machine.
      const std::string name = run.run_name.function_name;
      const double time = run.GetAdjustedCPUTime();
      if (!times_.contains(name) || time < times_[name]) times_[name] = time;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    ratio("all eleven assets", "BM_AnswerAllAssets", "BM_DecodeAllAssets");
    ratio("the three documents", "BM_AnswerDocuments", "BM_DecodeDocuments");
  }

 private:
  void ratio(const char* what, const std::string& answer, const std::string& floor) {
    if (!times_.contains(answer) || !times_.contains(floor)) return;
    std::printf("page protocol / Brotli floor, %s: %.3f (goal <= 1.20)\n", what,
                times_[answer] / times_[floor]);
  }
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Repetitions by default, so the ratio is of the fastest runs.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5";
  bool given = false;
  for (int i = 1; i < argc; ++i) given = given || std::string(argv[i]).starts_with("--benchmark_repetitions");
  if (!given) args.push_back(repetitions.data());
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
