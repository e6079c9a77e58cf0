// What the desktop program costs at rest beside a real share: the CPU time a
// minute of `quorvel-terminal` (its session's tab open, in one Xvfb), of the
// share (`qv __agent`, with the tmux commands it ran and reaped), and of the
// share's tmux server, with 10, 100 and 400 idle shell panes in the
// session (windows of five). With QV_BEFORE_QV (a qv with its ttyd beside
// it) and QV_BEFORE_TERMINAL, an older build runs beside ours over the same
// windows, as "before". Every process is measured from /proc/<pid>/stat over
// the same rounds; the medians of the rounds are printed, and the total's
// cost per pane. Each desktop has an Xvfb of its own, so that each is the
// window seen. With the tab "metrics", the saved tab is the share's metrics
// in place of the session's terminal; with "still", the terminal with its
// cursor's blink turned off in the settings (the blink's share). A round
// holds a minute, so that each holds the reads made every 30 s and every
// minute alike: shorter rounds' medians leave them out.
//
//   desktop_rest_bench [rounds [seconds [sizes [tab]]]]
//   (3 rounds of 60 s; "10,100,400"; "term")
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/spawn.h"
#include "base/testing/xvfb.h"
#include "bench/bench_share.h"
#include "bench/proc_files.h"

namespace {

using namespace std::chrono_literals;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// `panes` shells in the session "bench": windows of five, tiled.
bool fill(const bench::Share& s, int panes) {
  s.tmux({"resize-window", "-t", "=bench:", "-x", "200", "-y", "60"});
  int made = 1;
  std::string first = trimmed(s.tmux({"display-message", "-p", "-t", "=bench:", "#{pane_id}"}));
  while (made < panes) {
    if (first.empty()) return false;
    for (int p = 0; p < 4 && made < panes; ++p, ++made) {
      if (trimmed(s.tmux({"split-window", "-d", "-P", "-F", "#{pane_id}", "-t", first})).empty())
        return false;
      s.tmux({"select-layout", "-t", first, "tiled"});
    }
    if (made < panes) {
      first = trimmed(s.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "=bench:"}));
      ++made;
    }
  }
  std::string listed = s.tmux({"list-panes", "-s", "-t", "=bench:", "-F", "x"});
  return std::count(listed.begin(), listed.end(), '\n') == panes;
}

// The desktop's saved tabs: the session's terminal open, as a user leaves it,
// or this machine's metrics; "still" turns the cursor's blink off.
bool open_tab(const bench::Share& s, const std::string& tab) {
  std::string dir = s.data / "desktop";
  if (tab == "still" &&
      !(base::make_dirs(dir, 0700) &&
        base::write_file(base::join(dir, "settings.json"), R"({"cursorBlink": false})", 0600)))
    return false;
  std::string saved = tab == "metrics"
                          ? R"({"tabs": [{"kind": "metrics", "target": "local"}], "active": 0})"
                          : R"({"tabs": [{"kind": "term", "root": {"leaf": {"target": "local",)"
                            R"( "session": "bench", "focused": true}}}], "active": 0})";
  return base::make_dirs(dir, 0700) && base::write_file(base::join(dir, "tabs.json"), saved, 0600);
}

struct Build {
  std::string name, terminal;
  std::unique_ptr<bench::Share> share;
  std::unique_ptr<base::testing::Xvfb> x;
  int desktop = 0, tmux = 0;
};

struct Row {
  std::string name;
  std::function<double()> cpu;
  std::vector<double> per_minute;
};

void stop(int& pid) {
  if (pid <= 1) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (base::try_wait_child(pid, &status)) {
      pid = 0;
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid, SIGKILL);
  base::wait_child(pid);
  pid = 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
  std::vector<int> sizes;
  {
    std::istringstream in(argc > 3 ? argv[3] : "10,100,400");
    for (std::string n; std::getline(in, n, ',');)
      if (std::atoi(n.c_str()) > 0) sizes.push_back(std::atoi(n.c_str()));
  }
  const std::string tab = argc > 4 ? argv[4] : "term";
  for (const char* tool : {"Xvfb", "xdotool"}) {
    if (!base::testing::on_path(tool)) {
      std::fprintf(stderr, "desktop_rest_bench: %s is not installed (scripts/setup)\n", tool);
      return 1;
    }
  }
  const char* before_qv = std::getenv("QV_BEFORE_QV");
  const char* before_terminal = std::getenv("QV_BEFORE_TERMINAL");
  const bool with_before = before_qv && *before_qv && before_terminal && *before_terminal;

  std::printf("desktop at rest (%s tab), %d rounds of %d s, CPU s a minute (medians); load %s",
              tab.c_str(), rounds, seconds, bench::read_file("/proc/loadavg").c_str());
  std::printf("%-8s %-7s %9s %9s %9s %9s %9s %9s %12s\n", "panes", "build", "desktop", "desk-ch",
              "share", "share-ch", "tmux", "total", "total/pane");
  for (int panes : sizes) {
    std::vector<Build> builds;
    builds.push_back({"after", std::string(QV_BIN_DIR) + "/quorvel-terminal",
                      std::make_unique<bench::Share>(), nullptr, 0, 0});
    if (with_before)
      builds.push_back(
          {"before", before_terminal, std::make_unique<bench::Share>(before_qv), nullptr, 0, 0});
    for (auto& b : builds) {
      b.x = std::make_unique<base::testing::Xvfb>("1440x900x24");
      if (b.x->display().empty()) {
        std::fprintf(stderr, "desktop_rest_bench: Xvfb did not start\n");
        return 1;
      }
      if (!b.share->start()) {
        std::fprintf(stderr, "desktop_rest_bench: a share did not start\n%s",
                     b.share->log().c_str());
        return 1;
      }
      if (!fill(*b.share, panes) || !open_tab(*b.share, tab)) {
        std::fprintf(stderr, "desktop_rest_bench: the session did not take %d panes\n", panes);
        return 1;
      }
      b.tmux = std::atoi(trimmed(b.share->tmux({"display-message", "-p", "#{pid}"})).c_str());
      base::SpawnOptions o;
      o.argv = {b.terminal};
      o.env_set = {"HOME=" + b.share->home.path(), "QUORVEL_HOME=" + b.share->data.path(),
                   "TMUX_TMPDIR=" + b.share->tmux_dir.path(), "DISPLAY=" + b.x->display(),
                   "SHELL=/bin/sh"};
      o.env_unset = {"TMUX", "TMUX_PANE", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
      o.die_with_parent = true;
      auto child = base::spawn(o);
      if (!child || !b.x->window_of(child->pid, 30)) {
        std::fprintf(stderr, "desktop_rest_bench: the %s desktop showed no window\n",
                     b.name.c_str());
        return 1;
      }
      b.desktop = child->pid;
    }
    // Settled: the tab's terminal attached, the first listings and the
    // pane sizes read, the install of the app's qv done.
    std::this_thread::sleep_for(25s);
    std::vector<Row> rows;
    for (auto& b : builds) {
      int d = b.desktop, s = b.share->pid, t = b.tmux;
      rows.push_back({b.name + " desktop", [d] { return bench::cpu_seconds(d); }, {}});
      rows.push_back({b.name + " desk-ch", [d] { return bench::children_cpu_seconds(d); }, {}});
      rows.push_back({b.name + " share", [s] { return bench::cpu_seconds(s); }, {}});
      rows.push_back({b.name + " share-ch", [s] { return bench::children_cpu_seconds(s); }, {}});
      rows.push_back({b.name + " tmux", [t] { return bench::cpu_seconds(t); }, {}});
    }
    for (int r = 0; r < rounds; ++r) {
      std::vector<double> start;
      for (auto& row : rows) start.push_back(row.cpu());
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      for (size_t i = 0; i < rows.size(); ++i)
        rows[i].per_minute.push_back((rows[i].cpu() - start[i]) * 60.0 / seconds);
    }
    for (size_t b = 0; b < builds.size(); ++b) {
      double v[5], total = 0;
      for (int i = 0; i < 5; ++i) total += v[i] = median(rows[b * 5 + i].per_minute);
      std::printf("%-8d %-7s %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f %12.5f\n", panes,
                  builds[b].name.c_str(), v[0], v[1], v[2], v[3], v[4], total, total / panes);
    }
    std::fflush(stdout);
    for (auto& b : builds) stop(b.desktop);
  }
  std::printf("(CPU time comes in clock ticks of %.0f ms)\n",
              1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)));
  return 0;
}
