// Capturing a tmux server of 50 windows into a snapshot, half of them
// running a stand-in coding agent, with the foreground-arguments cache cold
// (one `ps` per agent pane) and warm (answers from the cache).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "base/testing/testing.h"
#include "qv/mux/test_server.h"
#include "qv/restore/capture.h"

namespace {

using qv::mux::testing::TmuxServer;

constexpr int kWindows = 50;

struct Fixture {
  TmuxServer srv;
  qv::restore::Exec tmux{"tmux", srv.server()};

  Fixture() {
    std::string agent = base::testing::source_dir() + "/tests/fakes/launch-agent";
    srv.run({"new-session", "-d", "-s", "bench", "-x", "200", "-y", "50"});
    for (int w = 1; w < kWindows; ++w) {
      std::vector<std::string> cmd = {"new-window", "-d", "-t", "=bench:"};
      if (w % 2 == 1) cmd.insert(cmd.end(), {agent, "ready"});
      srv.run(cmd);
    }
    // Every agent in front of its pane before the first capture.
    qv::mux::testing::eventually([&] {
      int agents = 0;
      for (const auto& line : qv::mux::lines(
               srv.run({"list-panes", "-s", "-t", "=bench", "-F", "#{pane_current_command}"}).out))
        if (line == "agent") ++agents;
      return agents == kWindows / 2;
    });
  }
};

Fixture& fixture() {
  static auto* f = new Fixture();
  static bool once = [] {
    std::atexit([] { delete &fixture(); });
    return true;
  }();
  (void)once;
  return *f;
}

void count(benchmark::State& state, const std::optional<qv::restore::Snapshot>& s) {
  if (!s) {
    state.SkipWithError("capture failed");
    return;
  }
  int withArgs = 0;
  for (const auto& x : s->sessions)
    for (const auto& w : x.windows)
      for (const auto& p : w.panes)
        if (!p.args.empty()) ++withArgs;
  state.counters["windows"] = qv::restore::windowCount(*s);
  state.counters["panes"] = qv::restore::paneCount(*s);
  state.counters["agentPanes"] = withArgs;
}

void BM_CaptureColdArgsCache(benchmark::State& state) {
  auto& f = fixture();
  std::optional<qv::restore::Snapshot> s;
  for (auto _ : state) {
    state.PauseTiming();
    qv::restore::forgetForegroundArgs();
    state.ResumeTiming();
    s = qv::restore::Capture(qv::mux::Background(), f.tmux);
    benchmark::DoNotOptimize(s);
  }
  count(state, s);
}
BENCHMARK(BM_CaptureColdArgsCache)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaptureWarmArgsCache(benchmark::State& state) {
  auto& f = fixture();
  std::optional<qv::restore::Snapshot> s = qv::restore::Capture(qv::mux::Background(), f.tmux);
  for (auto _ : state) {
    s = qv::restore::Capture(qv::mux::Background(), f.tmux);
    benchmark::DoNotOptimize(s);
  }
  count(state, s);
}
BENCHMARK(BM_CaptureWarmArgsCache)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
