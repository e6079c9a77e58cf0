// The share's cost of watching coding agents: CPU time per minute and
// resident memory of a real `qv-dev __agent` on a private tmux server while
// it watches 40 idle agent panes (stand-in Claude programs), then while 4 of
// them print a line every 10 ms. The CPU time comes from /proc/<pid>/stat
// over a measured window (20 s unless given in seconds as the first
// argument), scaled to a minute. The share's control-mode clients (tmux -C,
// its children) are reported beside it.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/http_request.h"
#include "base/proc_stat.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/testing.h"
#include "bench/bench_share.h"

namespace {

using namespace std::chrono_literals;
using base::testing::program;
constexpr int kPanes = 40;

long long rssKiB(int pid) {
  auto text = base::read_file("/proc/" + std::to_string(pid) + "/status");
  if (!text) return 0;
  auto at = text->find("VmRSS:");
  return at == std::string::npos ? 0 : std::stoll(text->substr(at + 6));
}

// CPU ticks of the share's control-mode clients (tmux -C attach-session).
long long clientTicks(int share, int* count) {
  long long sum = 0;
  *count = 0;
  for (const auto& d : std::filesystem::directory_iterator("/proc")) {
    int pid = std::atoi(d.path().filename().c_str());
    auto s = base::read_proc_stat(pid);
    if (!s || s->ppid != share) continue;
    auto cmd = base::read_file("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
    if (cmd.find(std::string("-C") + '\0' + "attach-session") != std::string::npos) {
      sum += static_cast<long long>(s->utime + s->stime);
      ++*count;
    }
  }
  return sum;
}

using Share = bench::Share;

nlohmann::json agents(const Share& s) {
  auto got = base::http_request({.port = s.port,
                                 .target = "/api/agents",
                                 .headers = {{"x-quorvel-token", s.token}},
                                 .limit = 10s});
  if (!got || got->status != 200) return nlohmann::json::object();
  return nlohmann::json::parse(got->body, nullptr, false);
}

void measure(const Share& s, const char* what, std::chrono::seconds window) {
  auto ticks = [&] {
    auto st = base::read_proc_stat(s.pid);
    return st ? static_cast<long long>(st->utime + st->stime) : 0LL;
  };
  int clients = 0;
  long long a = ticks();
  long long ca = clientTicks(s.pid, &clients);
  long long peak = 0;
  auto end = std::chrono::steady_clock::now() + window;
  while (std::chrono::steady_clock::now() < end) {
    peak = std::max(peak, rssKiB(s.pid));
    std::this_thread::sleep_for(500ms);
  }
  long long b = ticks();
  long long cb = clientTicks(s.pid, &clients);
  double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
  double scale = 60.0 / static_cast<double>(window.count());
  std::printf(
      "%-34s share CPU %7.2f s/min   RSS %6.1f MiB (peak %6.1f)   "
      "%d control clients CPU %6.2f s/min\n",
      what, static_cast<double>(b - a) / hz * scale, static_cast<double>(rssKiB(s.pid)) / 1024,
      static_cast<double>(peak) / 1024, clients, static_cast<double>(cb - ca) / hz * scale);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::chrono::seconds window{argc > 1 ? std::atoi(argv[1]) : 20};
  if (window.count() <= 0) window = 20s;
  Share s;
  if (!s.start()) {
    std::fprintf(stderr, "the share did not start:\n%s\n", s.log().c_str());
    return 1;
  }
  std::string claude = "exec env QV_BIN=" + program("qv-dev") + " QUORVEL_HOME=" + s.data.path() +
                       " " + base::testing::source_dir() + "/tests/fakes/claude";
  // 40 panes: 10 windows of 4 (the session's first window holds a shell).
  std::vector<std::string> panes;
  for (int w = 0; w < kPanes / 4; ++w) {
    std::string first =
        s.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "=bench:", claude});
    while (!first.empty() && first.back() == '\n') first.pop_back();
    panes.push_back(first);
    for (int p = 0; p < 3; ++p) {
      std::string id =
          s.tmux({"split-window", "-d", "-P", "-F", "#{pane_id}", "-t", first, claude});
      while (!id.empty() && id.back() == '\n') id.pop_back();
      panes.push_back(id);
      s.tmux({"select-layout", "-t", first, "tiled"});
    }
  }
  auto idle = [&] {
    int n = 0;
    for (const auto& p : agents(s).value("panes", nlohmann::json::array()))
      n += p["agent"] == "claude" && p["state"] == "idle";
    return n;
  };
  for (int i = 0; i < 600 && idle() < kPanes; ++i) std::this_thread::sleep_for(100ms);
  if (idle() < kPanes) {
    std::fprintf(stderr, "only %d of %d panes were seen idle\n", idle(), kPanes);
    return 1;
  }
  std::this_thread::sleep_for(3s);
  std::printf("window %lld s, scaled to a minute\n", static_cast<long long>(window.count()));
  measure(s, "40 idle agent panes", window);

  for (int i = 0; i < 4; ++i) {
    s.tmux({"send-keys", "-t", panes[i], "-l", "print"});
    s.tmux({"send-keys", "-t", panes[i], "Enter"});
  }
  std::this_thread::sleep_for(2s);
  measure(s, "40 panes, 4 printing every 10 ms", window);
  for (int i = 0; i < 4; ++i) s.tmux({"send-keys", "-t", panes[i], "x", "Enter"});
  return 0;
}
