// `qv worker list` and `qv orch status` as a coordinator runs them, whole:
// a real share (a development build) on a private tmux server with 40
// stand-in Claude agents (bin/fakes/claude), idle, of which 5, 20 or 40 are
// tagged as one run's workers under this process's pane, and the run's
// event log holding 100, 841 (a morning's mail) or 5,000 events. For each
// build the table gives each command's median and worst wall time over its
// runs, from its start to its end, and its median CPU time (user and
// system, from wait4).
//
// Every argument is the path of a qv-dev to measure beside this build's, as
// "before"; each build's commands ask this build's share.
//
// Usage: orch_verbs_bench [qv-dev ...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/runes.h"
#include "base/spawn.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "bench/bench_share.h"
#include "qv/orch/events.h"

namespace {

using namespace std::chrono_literals;
constexpr int kAgents = 40;
constexpr int kRuns = 15;
constexpr const char* kRun = "r-00be7c4f";

// The run's log made afresh: mail both ways between the coordinator and
// the workers, each worker's turn ending on a stop.
void writeLog(const std::vector<std::string>& workers, const std::string& lead, int events) {
  std::filesystem::remove(qv::orch::EventsFile(kRun));
  for (int i = 0; i < events; ++i) {
    qv::orch::Event e;
    e.Run = kRun;
    const auto& w = workers[static_cast<size_t>((i / 4) % static_cast<int>(workers.size()))];
    e.Kind = i % 4 == 0 ? "send" : (i % 4 == 1 ? "delivered" : "idle");
    e.From = e.Kind == "idle" ? w : lead;
    e.To = e.Kind == "idle" ? "" : w;
    e.Title = "Fix the failing test in the parser, step " + std::to_string(i);
    e.Text = std::string(180, 't');
    if (e.Kind == "idle") e.StopReason = i % 3 == 0 ? "error" : "cancelled";
    (void)qv::orch::AppendEvent(e);
  }
}

struct Times {
  double p50 = 0, worst = 0, cpu = 0;
  int lines = 0;
};

// One command, kRuns times: its wall time from spawn to reaped, and its CPU.
bool timeCommand(const std::string& qv, const std::vector<std::string>& verb,
                 const std::vector<std::string>& env, Times& t) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < kRuns; ++i) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<std::string> argv = {qv};
    argv.insert(argv.end(), verb.begin(), verb.end());
    const auto t0 = std::chrono::steady_clock::now();
    auto c = base::spawn({.argv = argv, .env_set = env, .stdout_fd = fds[1], .stderr_fd = -1});
    ::close(fds[1]);
    if (!c) {
      ::close(fds[0]);
      return false;
    }
    std::string out;
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    rusage ru{};
    ::wait4(c->pid, &status, 0, &ru);
    wall.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    cpu.push_back(double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000 +
                  double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "%s %s failed:\n%s\n", qv.c_str(), verb[0].c_str(), out.c_str());
      return false;
    }
    t.lines = static_cast<int>(std::count(out.begin(), out.end(), '\n'));
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  t.p50 = wall[wall.size() / 2];
  t.worst = wall.back();
  t.cpu = cpu[cpu.size() / 2];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> builds = bench::Builds(argc, argv);
  bench::Share s;
  if (!s.start()) {
    std::fprintf(stderr, "the share did not start:\n%s\n", s.log().c_str());
    return 1;
  }
  base::testing::ScopedEnv home("QUORVEL_HOME", s.data.path());
  const std::string lead = std::string(
      base::runes::trim(s.tmux({"display-message", "-p", "-t", "=bench:", "#{pane_id}"})));
  std::vector<std::string> agents;
  for (int i = 0; i < kAgents; ++i) agents.push_back(s.standInClaude("w" + std::to_string(i)));
  if (!base::testing::eventually([&] { return s.idleAmong(agents) == kAgents; }, 120s)) {
    std::fprintf(stderr, "the stand-ins were not all seen idle\n");
    return 1;
  }
  // This process's pane stands in the coordinator's, as the verbs find it.
  const std::vector<std::string> env = {"HOME=" + s.home.path(), "QUORVEL_HOME=" + s.data.path(),
                                        "TMUX=" + s.tmuxVariable(), "TMUX_PANE=" + lead,
                                        "TMUX_TMPDIR=" + s.tmux_dir.path()};
  s.tmux({"set-option", "-p", "-t", lead, "@qv-run", kRun});
  s.tmux({"set-option", "-p", "-t", lead, "@qv-role", "coordinator"});

  std::printf("qv worker list and qv orch status, %d runs each; wall ms median / worst, CPU ms\n",
              kRuns);
  std::printf("%-12s %7s %7s %6s %26s %26s\n", "build", "workers", "events", "rows", "worker list",
              "orch status");
  int tagged = 0;
  for (int workers : {5, 20, 40}) {
    for (; tagged < workers; ++tagged)
      s.tagWorker(agents[static_cast<size_t>(tagged)], kRun, lead, "w" + std::to_string(tagged));
    const std::vector<std::string> ours(agents.begin(), agents.begin() + workers);
    for (int events : {100, 841, 5000}) {
      writeLog(ours, lead, events);
      for (const auto& [name, qv] : builds) {
        Times list, status;
        if (!timeCommand(qv, {"worker", "list"}, env, list) ||
            !timeCommand(qv, {"orch", "status"}, env, status))
          return 1;
        std::printf("%-12s %7d %7d %6d %10.1f / %5.1f, %5.1f %10.1f / %5.1f, %5.1f\n", name.c_str(),
                    workers, events, list.lines, list.p50, list.worst, list.cpu, status.p50,
                    status.worst, status.cpu);
        std::fflush(stdout);
      }
    }
  }
  std::printf(
      "(rows: the lines worker list printed; each build's commands ask this build's share)\n");
  return 0;
}
