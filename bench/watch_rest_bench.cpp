// What a watched tmux costs at rest: the CPU time a minute of the tmux
// server of a real share (`qv __agent`) with 45 idle shell panes, beside a
// plain tmux server with the same panes that nothing watches, the share's
// own, its tmux commands' (its reaped children) and its running children's (control-mode clients,
// ttyd). Every server is measured over the same windows (the running threads' schedstat, the
// reaped children's ticks in /proc/<pid>/stat), so that the
// machine's load falls on all of them; the medians of the rounds are printed. Each share's home
// holds a run touched now, as on a machine in use this week, so that its mail loop looks after
// runs.
//
// Then how soon a change that tmux tells of nothing reaches a page: an orchestration tag set by
// hand (`set-option`) on an agent's pane at rest, to the pane's event on /api/agents/stream, the
// shares taking turns, twice the rounds.
//
// Usage: watch_rest_bench [rounds [seconds [OTHER_QV_DEV]]]  (default 5
// rounds of 20 s); with another qv-dev, its share is measured beside ours,
// as "before".
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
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

// The CPU seconds the process's threads that still run have used so far, to the nanosecond
// (/proc/<pid>/task/<tid>/schedstat): a share at rest uses a few clock ticks a minute.
double threads_cpu(int pid) {
  double ns = 0;
  DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!d) return 0;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] >= '0' && e->d_name[0] <= '9')
      ns += std::atof(
          bench::read_file("/proc/" + std::to_string(pid) + "/task/" + e->d_name + "/schedstat")
              .c_str());
  ::closedir(d);
  return ns / 1e9;
}

// The CPU seconds of the process's running descendants so far.
double descendants_cpu(int pid) {
  std::vector<int> parents{pid};
  double sum = 0;
  while (!parents.empty()) {
    const int parent = parents.back();
    parents.pop_back();
    DIR* d = ::opendir(("/proc/" + std::to_string(parent) + "/task").c_str());
    if (!d) continue;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      std::string kids =
          bench::read_file("/proc/" + std::to_string(parent) + "/task/" + e->d_name + "/children");
      for (const char* p = kids.c_str(); *p;) {
        char* end = nullptr;
        const long child = std::strtol(p, &end, 10);
        if (end == p) break;
        sum += threads_cpu(static_cast<int>(child));
        parents.push_back(static_cast<int>(child));
        p = end;
      }
    }
    ::closedir(d);
  }
  return sum;
}

enum class Of { self, reaped, running };

struct Measured {
  std::string name;
  std::function<int()> pid;
  std::vector<double> per_minute;
  Of of = Of::self;
  double cpu() const {
    switch (of) {
      case Of::reaped:  // the tmux commands it ran
        return bench::children_cpu_seconds(pid());
      case Of::running:
        return descendants_cpu(pid());
      default:
        return threads_cpu(pid());
    }
  }
};

void print_ms(const std::string& name, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("%-36s never seen\n", name.c_str());
    return;
  }
  auto [lo, hi] = std::minmax_element(ms.begin(), ms.end());
  std::printf("%-36s %10.0f %10.0f %10.0f %10zu\n", name.c_str(), median(ms), *lo, *hi, ms.size());
}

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
    all.push_back({"the share's tmux commands" + which, [s] { return s->pid; }, {}, Of::reaped});
    all.push_back(
        {"the share's running children" + which, [s] { return s->pid; }, {}, Of::running});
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
  // Each share's rows after the plain server's, four apiece: in all, round by round.
  const size_t rows = all.size();
  for (size_t i = 0; i < shares.size(); ++i) {
    Measured total{shares.size() == 1 ? "in all"
                   : i == 0           ? "in all (after)"
                                      : "in all (before)",
                   [] { return 0; }};
    for (int r = 0; r < rounds; ++r) {
      double sum = 0;
      for (size_t k = 1 + 4 * i; k < 1 + 4 * (i + 1) && k < rows; ++k) sum += all[k].per_minute[r];
      total.per_minute.push_back(sum);
    }
    all.push_back(std::move(total));
  }
  std::printf("%-36s %10s %10s %10s %10s\n", "CPU s/min", "median", "best", "worst", "overall");
  for (auto& m : all) {
    auto [lo, hi] = std::minmax_element(m.per_minute.begin(), m.per_minute.end());
    double sum = 0;
    for (double v : m.per_minute) sum += v;
    std::printf("%-36s %10.4f %10.4f %10.4f %10.4f\n", m.name.c_str(), median(m.per_minute), *lo,
                *hi, sum / static_cast<double>(m.per_minute.size()));
  }
  std::printf("(the tmux commands' CPU time comes in clock ticks of %.0f ms)\n",
              1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)));

  // A pane whose program the watcher takes for an agent, a stream on each share, and a moment
  // for the listing that the new window asks for.
  const std::string agent_bin = base::join(plain.dir.path(), "claude");
  std::error_code copied;
  if (!std::filesystem::copy_file("/bin/sh", agent_bin, copied)) return 1;
  std::vector<std::string> agents;
  std::vector<std::unique_ptr<bench::AgentsStream>> streams;
  for (auto& s : shares) {
    agents.push_back(trimmed(
        s->tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "=bench:", agent_bin})));
    streams.push_back(std::make_unique<bench::AgentsStream>(s->port, s->token));
  }
  std::this_thread::sleep_for(10s);
  for (auto& st : streams) st->settle();
  std::vector<std::vector<double>> ms(shares.size());
  for (int r = 0; r < 2 * rounds; ++r)
    for (size_t i = 0; i < shares.size(); ++i) {
      const std::string tag = "r" + std::to_string(r) + "-" + std::to_string(::getpid());
      const auto t0 = std::chrono::steady_clock::now();
      shares[i]->tmux({"set-option", "-p", "-t", agents[i], "@qv-run", tag});
      if (auto seen = streams[i]->read_text("\"run\":\"" + tag + "\"", 70s))
        ms[i].push_back(std::chrono::duration<double, std::milli>(*seen - t0).count());
      std::this_thread::sleep_for(3s);
    }
  std::printf("\na tag set by hand, to its event on the agents stream\n");
  std::printf("%-36s %10s %10s %10s %10s\n", "ms", "median", "best", "worst", "seen");
  for (size_t i = 0; i < shares.size(); ++i)
    print_ms(shares.size() == 1 ? "this build" : i == 0 ? "after" : "before", ms[i]);
  return 0;
}
