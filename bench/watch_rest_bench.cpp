// What a watched tmux costs at rest: the CPU time a minute of the tmux
// server of a real share (`qv __agent`) with 45 idle shell panes, beside a
// plain tmux server with the same panes that nothing watches, the share's
// own and its tmux commands' (its reaped children). Every server is measured over the same windows
// (from /proc/<pid>/stat), so that the machine's load falls on all of them; the medians of the
// rounds are printed. Each share's home holds a run touched now, as on a machine in use this week,
// so that its mail loop looks after runs.
//
// Usage: watch_rest_bench [rounds [seconds [OTHER_QV_DEV]]]  (default 5
// rounds of 20 s); with another qv-dev, its share is measured beside ours,
// as "before".
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/run.h"
#include "base/testing/testing.h"
#include "bench/bench_share.h"
#include "bench/proc_files.h"

namespace {

using namespace std::chrono_literals;
constexpr int kPanes = 45;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// kPanes shells in the session: its first window and more windows of 5.
bool fill(const std::function<std::string(std::vector<std::string>)>& tmux,
          const std::string& session) {
  int panes = 1;
  std::string window = "=" + session + ":";
  std::string first = trimmed(tmux({"display-message", "-p", "-t", window, "#{pane_id}"}));
  while (panes < kPanes) {
    if (first.empty()) return false;
    for (int p = 0; p < 4 && panes < kPanes; ++p, ++panes) {
      if (trimmed(tmux({"split-window", "-d", "-P", "-F", "#{pane_id}", "-t", first})).empty())
        return false;
      tmux({"select-layout", "-t", first, "tiled"});
    }
    if (panes < kPanes) {
      first = trimmed(tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", window}));
      ++panes;
    }
  }
  std::string listed = tmux({"list-panes", "-s", "-t", window, "-F", "x"});
  return std::count(listed.begin(), listed.end(), '\n') == kPanes;
}

// A tmux server of its own with a session "bench", which nothing watches.
struct PlainTmux {
  base::testing::TempDir dir;
  std::string tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), {"tmux", "-f", "/dev/null"});
    auto r = base::run({.argv = args,
                        .timeout = 10s,
                        .env_set = {"TMUX_TMPDIR=" + dir.path(), "SHELL=/bin/sh"},
                        .env_unset = {"TMUX", "TMUX_PANE"}});
    return r && r->ok() ? r->out : std::string();
  }
  ~PlainTmux() { tmux({"kill-server"}); }
};

// An empty run of the orchestration, touched now.
bool touchRun(const bench::Share& s) {
  const std::string run = base::join(base::join(s.data.path(), "orch"), "r-0000000b");
  return base::make_dirs(run, 0700) && base::write_file(base::join(run, "events.jsonl"), "", 0600);
}

struct Measured {
  std::string name;
  std::function<int()> pid;
  std::vector<double> per_minute;
  // The CPU of the process's reaped children (the tmux commands it ran)
  // rather than its own.
  bool children = false;
  double cpu() const {
    return children ? bench::children_cpu_seconds(pid()) : bench::cpu_seconds(pid());
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  const std::string before = argc > 3 ? argv[3] : "";

  PlainTmux plain;
  plain.tmux({"new-session", "-d", "-s", "bench", "-x", "200", "-y", "60"});
  auto shares = bench::StartShares(before);
  if (shares.empty()) return 1;
  if (!fill([&](std::vector<std::string> a) { return plain.tmux(std::move(a)); }, "bench")) {
    std::fprintf(stderr, "the plain tmux server did not take %d panes\n", kPanes);
    return 1;
  }
  for (auto& s : shares) {
    if (!touchRun(*s)) {
      std::fprintf(stderr, "could not make a run in a share's home\n");
      return 1;
    }
    s->tmux({"resize-window", "-t", "=bench:", "-x", "200", "-y", "60"});
    if (!fill([&](std::vector<std::string> a) { return s->tmux(std::move(a)); }, "bench")) {
      std::fprintf(stderr, "a share's tmux server did not take %d panes\n", kPanes);
      return 1;
    }
  }
  auto server_of = [](const std::function<std::string(std::vector<std::string>)>& tmux) {
    return std::atoi(trimmed(tmux({"display-message", "-p", "#{pid}"})).c_str());
  };
  std::vector<Measured> all;
  int plain_pid = server_of([&](std::vector<std::string> a) { return plain.tmux(std::move(a)); });
  all.push_back({"plain tmux server", [=] { return plain_pid; }, {}});
  for (size_t i = 0; i < shares.size(); ++i) {
    auto* s = shares[i].get();
    int tmux_pid = server_of([s](std::vector<std::string> a) { return s->tmux(std::move(a)); });
    std::string which = shares.size() == 1 ? "" : i == 0 ? " (after)" : " (before)";
    all.push_back({"share's tmux server" + which, [=] { return tmux_pid; }, {}});
    all.push_back({"the share" + which, [s] { return s->pid; }, {}});
    all.push_back({"the share's tmux commands" + which, [s] { return s->pid; }, {}, true});
  }
  // The shares settle: their clients attach, their first listings are made,
  // and what making the panes set off (a save 30 s after the last) is over.
  std::this_thread::sleep_for(35s);
  std::printf("%d idle shell panes each, %d rounds of %d s, scaled to a minute; load %s", kPanes,
              rounds, seconds, bench::read_file("/proc/loadavg").c_str());
  for (int r = 0; r < rounds; ++r) {
    std::vector<double> start;
    for (auto& m : all) start.push_back(m.cpu());
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (size_t i = 0; i < all.size(); ++i)
      all[i].per_minute.push_back((all[i].cpu() - start[i]) * 60.0 / seconds);
  }
  std::printf("%-36s %10s %10s %10s %10s\n", "CPU s/min", "median", "best", "worst", "overall");
  for (auto& m : all) {
    auto [lo, hi] = std::minmax_element(m.per_minute.begin(), m.per_minute.end());
    double sum = 0;
    for (double v : m.per_minute) sum += v;
    std::printf("%-36s %10.3f %10.3f %10.3f %10.3f\n", m.name.c_str(), median(m.per_minute), *lo,
                *hi, sum / static_cast<double>(m.per_minute.size()));
  }
  std::printf("(CPU time comes in clock ticks of %.0f ms)\n",
              1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)));
  return 0;
}
