// One poll of the watch loop over 40 idle panes on a private tmux server:
// the pane and session listings, the parse and the update of the record.
// Reported per pane (items are panes). Idle panes need no screen capture, so
// this is the poll's steady cost every 2 s.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "qv/cmdicon/cmdicon.h"
#include "qv/mux/test_server.h"
#include "qv/watch/watcher.h"

namespace {

using qv::mux::testing::TmuxServer;
constexpr int kPanes = 40;

struct Fixture {
  TmuxServer srv;
  std::string claude;

  // 40 panes in 10 windows of 4; `agent` runs a program named claude (a
  // copy of the shell waiting for input) in each, else a plain shell.
  explicit Fixture(bool agent) {
    (void)qv::cmdicon::Load();
    claude = srv.dir() / "claude";
    std::filesystem::copy_file("/bin/bash", claude);
    std::filesystem::permissions(claude, std::filesystem::perms::owner_all);
    std::vector<std::string> cmd;
    if (agent) cmd = {claude, "-c", "read x"};
    auto with = [&](std::vector<std::string> args) {
      args.insert(args.end(), cmd.begin(), cmd.end());
      return args;
    };
    srv.run(with({"new-session", "-d", "-s", "bench", "-x", "200", "-y", "60"}));
    int panes = 1;
    for (int w = 0; panes < kPanes; ++w) {
      if (w > 0) {
        srv.run(with({"new-window", "-t", "=bench:"}));
        ++panes;
      }
      for (int p = 0; p < 3 && panes < kPanes; ++p, ++panes) {
        srv.run(with({"split-window", "-t", "=bench:" + std::to_string(w)}));
        srv.run({"select-layout", "-t", "=bench:" + std::to_string(w), "tiled"});
      }
    }
  }
};

void poll(benchmark::State& state, bool agent) {
  Fixture f(agent);
  qv::watch::Options o;
  o.tmux = std::make_shared<qv::watch::ExecTmux>("tmux", f.srv.server());
  o.Socket = f.srv.socket();
  qv::watch::Watcher w(o);
  w.loop().poll(qv::mux::Background());  // the panes are new once
  if (w.paneCount() != kPanes) state.SkipWithError("the server does not have 40 panes");
  for (auto _ : state) benchmark::DoNotOptimize(w.loop().poll(qv::mux::Background()));
  state.SetItemsProcessed(state.iterations() * kPanes);
  state.counters["time_per_pane"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kPanes,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PollIdleShells(benchmark::State& state) {
  poll(state, false);
}
void BM_PollIdleAgents(benchmark::State& state) {
  poll(state, true);
}

BENCHMARK(BM_PollIdleShells)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PollIdleAgents)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
