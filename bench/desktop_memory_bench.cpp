// The desktop program's memory after start, beside the terminals a user
// would pick instead: ours (with this machine's share, its terminal tab
// open), alacritty and xterm, each with a local bash, in one Xvfb (Mesa's
// software GL) at one window size. Runs interleave: each run starts every
// program once in turn (an older build of ours too, as "before", when
// QV_BEFORE_TERMINAL names it). Each is measured once its window is shown
// and its memory has settled: Rss and Pss from /proc/<pid>/smaps_rollup,
// and whether QtWebEngineCore and libLLVM are mapped. Prints medians in MB
// and the ratios to alacritty's.
//
//   desktop_memory_bench [runs]   (7 by default)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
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

constexpr int kWidth = 1000, kHeight = 700;

struct Sample {
  double rss_mb = 0, pss_mb = 0;
  bool web_engine = false, llvm = false;
};

// A field of smaps_rollup ("Rss:", "Pss:") in MB; -1 when missing.
double rollup_mb(const std::string& rollup, const std::string& field) {
  size_t at = rollup.find("\n" + field);
  if (at == std::string::npos) return -1;
  return std::atof(rollup.c_str() + at + 1 + field.size()) / 1024.0;
}

struct Contender {
  std::string name;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string before_each;  // a folder emptied before each run (the desktop's saved tabs)
};

std::optional<Sample> measure(const Contender& c, const base::testing::Xvfb& x) {
  if (!c.before_each.empty()) (void)base::remove_all(c.before_each);
  base::SpawnOptions o;
  o.argv = c.argv;
  o.env_set = c.env;
  o.env_set.push_back("DISPLAY=" + x.display());
  o.env_set.push_back("SHELL=/bin/bash");
  o.env_unset = {"TMUX", "TMUX_PANE", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  o.die_with_parent = true;
  auto child = base::spawn(o);
  if (!child) return std::nullopt;
  int pid = child->pid;
  std::optional<Sample> out;
  if (auto window = x.window_of(pid, 30)) {
    x.xdotool({"windowsize", *window, std::to_string(kWidth), std::to_string(kHeight)});
    // Drawn and settled: at least 3 s shown, then Rss unchanged for 1 s.
    std::this_thread::sleep_for(3s);
    std::string rollup, last;
    for (int i = 0; i < 30; ++i) {
      rollup = bench::read_file("/proc/" + std::to_string(pid) + "/smaps_rollup");
      std::string rss = std::to_string(rollup_mb(rollup, "Rss:"));
      if (rss == last) break;
      last = rss;
      std::this_thread::sleep_for(1s);
    }
    std::string maps = bench::read_file("/proc/" + std::to_string(pid) + "/maps");
    Sample s;
    s.rss_mb = rollup_mb(rollup, "Rss:");
    s.pss_mb = rollup_mb(rollup, "Pss:");
    s.web_engine = maps.find("libQt6WebEngineCore") != std::string::npos;
    s.llvm = maps.find("libLLVM") != std::string::npos;
    if (s.rss_mb > 0) out = s;
  }
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (base::try_wait_child(pid, &status)) return out;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid, SIGKILL);
  base::wait_child(pid);
  return out;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  for (const char* tool : {"Xvfb", "xdotool"}) {
    if (!base::testing::on_path(tool)) {
      std::fprintf(stderr, "desktop_memory_bench: %s is not installed (scripts/setup)\n", tool);
      return 1;
    }
  }
  base::testing::Xvfb x;
  if (x.display().empty()) {
    std::fprintf(stderr, "desktop_memory_bench: Xvfb did not start\n");
    return 1;
  }
  bench::Share share;
  if (!share.start()) {
    std::fprintf(stderr, "desktop_memory_bench: the share did not start\n%s", share.log().c_str());
    return 1;
  }
  std::vector<std::string> ours_env = {"QUORVEL_HOME=" + share.data.path(),
                                       "HOME=" + share.home.path()};
  std::string saved = share.data / "desktop";
  std::vector<Contender> all = {
      {"quorvel-terminal", {std::string(QV_BIN_DIR) + "/quorvel-terminal"}, ours_env, saved}};
  if (const char* before = std::getenv("QV_BEFORE_TERMINAL"); before && *before)
    all.push_back({"quorvel-terminal before", {before}, ours_env, saved});
  for (const char* peer : {"alacritty", "xterm"}) {
    if (base::testing::on_path(peer))
      all.push_back({peer, {peer}, {"HOME=" + share.home.path()}, ""});
    else
      std::fprintf(stderr, "desktop_memory_bench: %s is not installed, left out\n", peer);
  }

  std::map<std::string, std::vector<Sample>> got;
  for (int r = 0; r < runs; ++r) {
    for (const auto& c : all) {
      auto s = measure(c, x);
      if (!s) {
        std::fprintf(stderr, "desktop_memory_bench: %s showed no window (run %d)\n", c.name.c_str(),
                     r + 1);
        continue;
      }
      got[c.name].push_back(*s);
    }
  }

  auto medians = [&](const std::string& name, double Sample::*field) {
    std::vector<double> v;
    for (const auto& s : got[name]) v.push_back(s.*field);
    return median(v);
  };
  double peer_rss = medians("alacritty", &Sample::rss_mb);
  double peer_pss = medians("alacritty", &Sample::pss_mb);
  std::printf("memory after start, %dx%d window, medians of %d interleaved runs (MB)\n", kWidth,
              kHeight, runs);
  std::printf("%-26s %8s %8s %10s %10s %6s %16s %8s\n", "program", "RSS", "PSS", "RSS/alac",
              "PSS/alac", "runs", "QtWebEngineCore", "libLLVM");
  for (const auto& c : all) {
    const auto& samples = got[c.name];
    if (samples.empty()) continue;
    double rss = medians(c.name, &Sample::rss_mb), pss = medians(c.name, &Sample::pss_mb);
    auto count = [&](bool Sample::*flag) {
      return std::count_if(samples.begin(), samples.end(),
                           [&](const Sample& s) { return s.*flag; });
    };
    std::printf("%-26s %8.1f %8.1f %10.2f %10.2f %6zu %13zd/%zu %5zd/%zu\n", c.name.c_str(), rss,
                pss, peer_rss > 0 ? rss / peer_rss : 0, peer_pss > 0 ? pss / peer_pss : 0,
                samples.size(), count(&Sample::web_engine), samples.size(), count(&Sample::llvm),
                samples.size());
  }
  return 0;
}
