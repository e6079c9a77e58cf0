// The cost of `qv worker wait` with 16 workers on a real share: one pass of
// its poll (one read of the share's agents, one tmux listing of the panes,
// a row per worker), timed over 50 passes (or as many as the first argument
// gives); then the share's CPU time per minute over a 30 s window while a
// `qv-dev worker wait` polls it every second, beside the same window with
// no wait running. The workers are stand-in Claude agents (bin/fakes/claude)
// on a private tmux server, tagged as one coordinator's workers.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/proc_stat.h"
#include "base/runes.h"
#include "base/spawn.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "bench/bench_share.h"
#include "qv/cli/orch/worker/wait.h"

namespace {

using namespace std::chrono_literals;
using base::testing::program;
constexpr int kWorkers = 16;
constexpr auto kWindow = 30s;

struct Share : bench::Share {
  Share() : bench::Share(program("qv-dev"), "bench-token") {}

  long long ticks() const {
    auto st = base::read_proc_stat(pid);
    return st ? static_cast<long long>(st->utime + st->stime) : 0LL;
  }
  double cpuPerMinute(std::chrono::seconds window) const {
    const long long a = ticks();
    std::this_thread::sleep_for(window);
    const double secs =
        static_cast<double>(ticks() - a) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    return secs * 60.0 / static_cast<double>(window.count());
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int passes = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 50;
  Share s;
  if (!s.start()) {
    std::fprintf(stderr, "the share did not start:\n%s\n", s.log().c_str());
    return 1;
  }
  const std::string lead = std::string(
      base::runes::trim(s.tmux({"display-message", "-p", "-t", "=bench:", "#{pane_id}"})));
  std::vector<std::string> workers;
  for (int i = 0; i < kWorkers; ++i) workers.push_back(s.standInClaude("w" + std::to_string(i)));
  if (!base::testing::eventually([&] { return s.idleAmong(workers) == kWorkers; }, 90s)) {
    std::fprintf(stderr, "the stand-ins were not all seen idle\n");
    return 1;
  }
  const std::string run = "r-0000bec4";
  for (int i = 0; i < kWorkers; ++i)
    s.tagWorker(workers[static_cast<size_t>(i)], run, lead, "w" + std::to_string(i));

  // This process stands in the coordinator's pane, as the verb would.
  const std::string tmuxVar = s.tmuxVariable();
  ::setenv("TMUX", tmuxVar.c_str(), 1);
  ::setenv("TMUX_PANE", lead.c_str(), 1);
  ::setenv("QUORVEL_HOME", s.data.path().c_str(), 1);

  qv::state::Agent share;
  share.port = s.port;
  share.token = s.token;
  std::vector<double> ms;
  size_t rows = 0;
  for (int i = 0; i < passes; ++i) {
    const auto start = std::chrono::steady_clock::now();
    rows = qv::cli::waitRows(share, workers, false).size();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  if (rows != kWorkers) {
    std::fprintf(stderr, "a pass gave %zu rows, not %d\n", rows, kWorkers);
    return 1;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("worker wait, one pass of its poll with %d workers, %d passes:\n", kWorkers, passes);
  std::printf("  median %.2f ms   95th percentile %.2f ms   min %.2f ms\n", ms[ms.size() / 2],
              ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], ms.front());

  const double idle = s.cpuPerMinute(kWindow);
  auto wait = base::spawn({.argv = {program("qv-dev"), "worker", "wait", "--timeout", "10m"},
                           .env_set = {"HOME=" + s.home.path(), "QUORVEL_HOME=" + s.data.path(),
                                       "TMUX=" + tmuxVar, "TMUX_PANE=" + lead},
                           .stdout_fd = -1,
                           .stderr_fd = -1});
  if (!wait) {
    std::fprintf(stderr, "qv worker wait did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(2s);
  const double waiting = s.cpuPerMinute(kWindow);
  const bool ran = base::read_proc_stat(wait->pid).has_value();
  ::kill(wait->pid, SIGTERM);
  base::wait_child(wait->pid);
  if (!ran) {
    std::fprintf(stderr, "qv worker wait ended before the window did\n");
    return 1;
  }
  std::printf("share CPU time per minute over %lld s, 16 idle workers:\n",
              static_cast<long long>(kWindow.count()));
  std::printf("  without a wait %.3f s/min   while qv worker wait polls %.3f s/min\n", idle,
              waiting);
  return 0;
}
