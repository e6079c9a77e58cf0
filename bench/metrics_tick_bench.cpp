// The cost of one metrics sample (`Tick`): the processor, memory and load
// readings, one scan of /proc and the walks of two process trees. Measured
// with the trees of a real `qv-dev __agent` on a private tmux server (the
// share, ttyd, the watcher's control clients, the tmux server and its
// shells), and with the whole machine's tree (every process under pid 1).
// "Time" is wall time, "CPU" processor time of the sampling thread; the
// counters give the processes measured and the processes on the machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/fs.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/testing.h"
#include "bench/bench_share.h"
#include "qv/metrics/buffer.h"

namespace {

using namespace std::chrono_literals;
using base::testing::program;

// The share with four windows of shells besides the session's own, and the
// pid of its tmux server.
struct Share : bench::Share {
  int server = 0;

  bool start() {
    if (!bench::Share::start()) return false;
    for (int i = 0; i < 4; ++i) tmux({"new-window", "-d", "-t", "=bench:"});
    std::string p = tmux({"display-message", "-p", "#{pid}"});
    server = p.empty() ? 0 : std::stoi(p);
    return server > 0;
  }
};

int machineProcesses() {
  int n = 0;
  for (const auto& d : std::filesystem::directory_iterator("/proc"))
    if (std::atoi(d.path().filename().c_str()) > 0) ++n;
  return n;
}

void tick(benchmark::State& state, std::vector<int> roots, std::vector<int> self,
          std::vector<int> singles) {
  auto system = std::make_shared<qv::metrics::System>(
      qv::metrics::SystemOptions{.Roots = [roots] { return roots; },
                                 .Self =
                                     [self, singles] {
                                       return std::pair{self, singles};
                                     }});
  auto b = std::make_shared<qv::metrics::Buffer>(qv::metrics::BufferOptions{.src = system});
  b->Tick();
  for (auto _ : state) b->Tick();
  auto last = b->Snapshot().samples.back();
  state.counters["measured"] = static_cast<double>(last.qvProcs.value_or(0));
  state.counters["self"] = static_cast<double>(last.qvSelfProcs.value_or(0));
  state.counters["machine"] = machineProcesses();
}

void ShareTrees(benchmark::State& state) {
  Share share;
  if (!share.start()) {
    state.SkipWithError("the share did not start");
    return;
  }
  tick(state, {share.pid, share.server}, {share.pid}, {share.server});
}

void WholeMachine(benchmark::State& state) {
  tick(state, {1}, {1}, {});
}

}  // namespace

BENCHMARK(ShareTrees)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(WholeMachine)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK_MAIN();
