// The native half of the page channel: admission and dispatch of one page call, and handing one
// event to two subscribed pages. The floor is a call refused at the first check (a page of
// another origin), measured in the same run: the other figures read as multiples of it.
#include <condition_variable>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "bridge/bridge.hpp"
#include "config/config.hpp"
#include "platform/fake/fake_desktop.hpp"

namespace {

using quorvel::bridge::Bridge;
using quorvel::platform::CallOrigin;
using quorvel::platform::CallOutcome;

struct Rig {
  Rig() : bridge(access()) {
    for (const char* label : {"main", "updates"}) {
      quorvel::platform::WindowDescription description;
      description.label = label;
      (void)app.create_window(description);
    }
    bridge.attach(app);
  }
  static quorvel::bridge::AccessCheck access() {
    auto record = quorvel::config::build_record();
    return [table = record.value().access](const std::string& c, const std::string& l) {
      return table.allows(c, l);
    };
  }
  quorvel::platform::FakeApplication app;
  Bridge bridge;
};

void BM_RefusedRemoteCall_Floor(benchmark::State& state) {
  Rig rig;
  const CallOrigin remote{{"main", 1}, false};
  for (auto _ : state) {
    rig.bridge.call(remote, "check_for_update", R"({"manual":true})",
                    [](CallOutcome o) { benchmark::DoNotOptimize(o); });
  }
}
BENCHMARK(BM_RefusedRemoteCall_Floor);

void BM_AdmittedCallAnsweredAtOnce(benchmark::State& state) {
  Rig rig;
  const CallOrigin main{{"main", 1}, true};
  for (auto _ : state) {
    rig.bridge.call(main, "emit", R"({"event":"nobody-listens","payload":{"n":1}})",
                    [](CallOutcome o) { benchmark::DoNotOptimize(o); });
  }
}
BENCHMARK(BM_AdmittedCallAnsweredAtOnce);

// An update command goes through the worker pool and back: the thread hand-off is the cost.
void BM_UpdateCommandRoundTripThroughWorkers(benchmark::State& state) {
  Rig rig;
  const CallOrigin main{{"main", 1}, true};
  std::mutex mutex;
  std::condition_variable done;
  for (auto _ : state) {
    bool answered = false;
    rig.bridge.call(main, "check_for_update", R"({"manual":false})", [&](CallOutcome) {
      std::lock_guard lock(mutex);
      answered = true;
      done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return answered; });
  }
}
BENCHMARK(BM_UpdateCommandRoundTripThroughWorkers)->UseRealTime();

void BM_EventToTwoPages(benchmark::State& state) {
  Rig rig;
  for (const char* label : {"main", "updates"}) {
    rig.bridge.call({{label, 1}, true}, "listen", R"({"event":"update-phase"})", [](CallOutcome) {});
  }
  const std::string payload = R"({"phase":"ready","version":"1.2.3","notes":"Fixes and improvements."})";
  std::int64_t sent = 0;
  for (auto _ : state) {
    rig.bridge.emit("update-phase", payload);
    if (++sent % 4096 == 0) {
      state.PauseTiming();
      rig.app.clear_requests();  // the fake records every script; keep its memory flat
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(sent);
}
BENCHMARK(BM_EventToTwoPages);

}  // namespace
