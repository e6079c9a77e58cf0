// `qv orch status` and `qv worker list` give each idle worker the reason it
// stopped, from its run's event log: the rows of 5, 20 and 40 idle workers
// of one run whose log holds 100, 841 (a morning's mail) and 5,000 events.
// The log is read once for the rows, whatever their number.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/testing/testing.h"
#include "qv/cli/orch/worker/wait.h"
#include "qv/orch/events.h"

namespace {

constexpr const char* kRun = "r-00be7c4e";

std::string worker(int i) {
  return "%" + std::to_string(i + 2);
}

struct Home {
  base::testing::TempDir dir;
  base::testing::ScopedEnv env{"QUORVEL_HOME", dir.path()};
  Home(int workers, int events) {
    for (int i = 0; i < events; ++i) {
      qv::orch::Event e;
      e.Run = kRun;
      const int w = (i / 4) % workers;
      // Mail both ways, and each worker's turn ending on its stop.
      e.Kind = i % 4 == 0 ? "send" : (i % 4 == 1 ? "delivered" : "idle");
      e.From = e.Kind == "idle" ? worker(w) : "%1";
      e.To = e.Kind == "idle" ? "" : worker(w);
      e.Title = "Fix the failing test in the parser, step " + std::to_string(i);
      e.Text = std::string(180, 't');
      if (e.Kind == "idle") e.StopReason = i % 3 == 0 ? "error" : "cancelled";
      (void)qv::orch::AppendEvent(e);
    }
  }
};

void BM_StopRows(benchmark::State& state) {
  const int workers = static_cast<int>(state.range(0));
  Home home(workers, static_cast<int>(state.range(1)));
  std::vector<base::wire::WorkerListRow> rows(static_cast<size_t>(workers));
  for (int i = 0; i < workers; ++i) {
    rows[static_cast<size_t>(i)].id = worker(i);
    rows[static_cast<size_t>(i)].status = "idle";
    rows[static_cast<size_t>(i)].run = kRun;
  }
  for (auto _ : state) {
    auto r = rows;
    qv::cli::stopRows(r);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_StopRows)
    ->ArgsProduct({{5, 20, 40}, {100, 841, 5000}})
    ->ArgNames({"workers", "events"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
