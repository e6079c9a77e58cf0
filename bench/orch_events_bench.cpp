// The share's mail loop reads every recent run's event log every 2 s through
// the event cache: the first read of a log of 10,000 events decodes it all,
// a later tick only the lines appended since.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "base/testing/testing.h"
#include "qv/orch/events.h"

namespace {

constexpr const char* kRun = "r-00be7c4e";

qv::orch::Event mail(int i) {
  qv::orch::Event e;
  e.Run = kRun;
  e.Kind = i % 3 == 0 ? "send" : (i % 3 == 1 ? "delivered" : "done");
  e.From = "%" + std::to_string(i % 7 + 1);
  e.FromName = "worker-" + std::to_string(i % 7);
  e.To = "%1";
  e.ToName = "coordinator";
  e.Title = "Fix the failing test in the parser, step " + std::to_string(i);
  e.Text = std::string(180, 't');
  e.Up = {"%1"};
  e.Gen = i % 5;
  return e;
}

struct Home {
  base::testing::TempDir dir;
  base::testing::ScopedEnv env{"QUORVEL_HOME", dir.path()};
  explicit Home(int events) {
    for (int i = 0; i < events; ++i) (void)qv::orch::AppendEvent(mail(i));
  }
};

void BM_EventCacheFirstRead(benchmark::State& state) {
  Home home(10000);
  for (auto _ : state) {
    qv::orch::EventCache cache;
    auto events = cache.Read(kRun);
    if (events->size() != 10000) state.SkipWithError("not every event was read");
    benchmark::DoNotOptimize(events);
  }
}
BENCHMARK(BM_EventCacheFirstRead)->Unit(benchmark::kMicrosecond);

void BM_EventCacheTickWithTenNewLines(benchmark::State& state) {
  Home home(10000);
  qv::orch::EventCache cache;
  size_t want = cache.Read(kRun)->size();
  int next = 10000;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 10; ++i) (void)qv::orch::AppendEvent(mail(next++));
    want += 10;
    state.ResumeTiming();
    auto events = cache.Read(kRun);
    if (events->size() != want) state.SkipWithError("the new lines were not read");
    benchmark::DoNotOptimize(events);
  }
}
BENCHMARK(BM_EventCacheTickWithTenNewLines)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
