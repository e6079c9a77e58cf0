// Scrolling back in a page: each wheel turn is a scroll action
// (POST /api/action "scroll-up" or "scroll-down", three lines) on a client's
// view of a session whose pane printed 500 lines. A real share (a
// development build) on a private tmux server; the table gives the share's
// and tmux's CPU time per action and each action's time, over 100 actions.
//
// Every argument is the path of a qv-dev to measure beside this build's (its
// ttyd beside it), as "before".
//
// Usage: scroll_back_bench [qv-dev ...]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/http_request.h"
#include "base/proc_stat.h"
#include "base/testing/testing.h"
#include "bench/bench_share.h"

namespace {

using namespace std::chrono_literals;
constexpr int kActions = 100;

struct Row {
  std::string name;
  double shareMs = 0, tmuxMs = 0, p50 = 0;
};

bool measure(const std::string& qv, Row& row) {
  bench::Share share(qv);
  if (!share.start()) {
    std::fprintf(stderr, "the share did not start:\n%s\n", share.log().c_str());
    return false;
  }
  share.tmux({"respawn-pane", "-k", "-t", "=bench:", "seq 1 500; sleep 100000"});
  const int tmuxPid = std::atoi(share.tmux({"display-message", "-p", "#{pid}"}).c_str());
  if (tmuxPid <= 0) return false;
  // The share's control-mode client follows the session.
  std::this_thread::sleep_for(3s);
  auto act = [&](const char* action) {
    const std::string body =
        std::string(R"({"session":"bench","action":")") + action + R"(","arg":"3","client":"c1"})";
    auto r = base::http_request({.method = "POST",
                                 .port = share.port,
                                 .target = "/api/action",
                                 .headers = {{"x-quorvel-token", share.token}},
                                 .body = body,
                                 .limit = 10s});
    return r && r->status == 200;
  };
  if (!act("scroll-up")) return false;
  std::vector<double> took;
  const double s0 = bench::CpuMs(share.pid), t0 = bench::CpuMs(tmuxPid);
  for (int i = 0; i < kActions; ++i) {
    const auto at = std::chrono::steady_clock::now();
    // Up twice, down once: the view stays in copy mode, as while a person reads.
    if (!act(i % 3 == 2 ? "scroll-down" : "scroll-up")) return false;
    took.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - at).count());
  }
  row.shareMs = (bench::CpuMs(share.pid) - s0) / kActions;
  row.tmuxMs = (bench::CpuMs(tmuxPid) - t0) / kActions;
  std::sort(took.begin(), took.end());
  row.p50 = took[took.size() / 2];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const auto builds = bench::Builds(argc, argv);
  std::vector<Row> rows;
  for (const auto& [name, qv] : builds) {
    Row row{.name = name};
    if (!measure(qv, row)) {
      std::fprintf(stderr, "%s: a scroll action failed\n", name.c_str());
      return 1;
    }
    rows.push_back(row);
  }
  std::printf("%d scroll actions on a page's view of a session, CPU per action\n", kActions);
  std::printf("%-12s %14s %13s %14s\n", "build", "share ms/act", "tmux ms/act", "action p50 ms");
  for (const auto& r : rows)
    std::printf("%-12s %14.2f %13.2f %14.1f\n", r.name.c_str(), r.shareMs, r.tmuxMs, r.p50);
  return 0;
}
