// Mail delivery latency of a real share: from a "done" event appended to a
// run's log to its notice on the coordinator's screen, over 20 runs (or as
// many as the first argument gives). The coordinator and its worker are
// stand-in Claude agents (bin/fakes/claude) on a private tmux server; the
// share's mail loop ticks every 2 s, so the figure is mostly the wait for
// the next tick; the appends are spread over that interval. Prints the
// median and the 95th percentile.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/http_request.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "bench/bench_share.h"
#include "qv/orch/events.h"

namespace {

using namespace std::chrono_literals;
using base::testing::program;
using json = nlohmann::json;
constexpr const char* kToken = "bench-token";

// The benchmark's share, with the calls it makes of the share's API and the
// stand-in agents it starts in the share's session.
struct Share : bench::Share {
  Share() : bench::Share(program("qv-dev"), kToken) {}

  std::pair<int, json> call(const std::string& method, const std::string& target,
                            const std::string& body = {}) const {
    auto got = base::http_request(
        {.method = method,
         .port = port,
         .target = target,
         .headers = {{"x-quorvel-token", token}, {"content-type", "application/json"}},
         .body = body,
         .limit = 60s});
    if (!got) return {0, json()};
    return {got->status, json::parse(got->body, nullptr, false)};
  }

  std::string state(const std::string& pane) const {
    for (const auto& p : call("GET", "/api/agents").second.value("panes", json::array()))
      if (p["id"] == pane && p["agent"] == "claude") return p.value("state", "");
    return "";
  }

  std::string claude(const std::string& window) const {
    std::string cmd = "exec env QV_BIN=" + program("qv-dev") + " QUORVEL_HOME=" + data.path() +
                      " CLAUDE_CONFIG_DIR=" + (home / "claude") + " " + program("fakes/claude");
    std::string id = tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", window, "-c",
                           home.path(), "-t", "=bench:", cmd});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 20;
  Share s;
  if (!s.start()) {
    std::fprintf(stderr, "the share did not start:\n%s\n", s.log().c_str());
    return 1;
  }
  const std::string lead = s.claude("lead"), worker = s.claude("worker");
  if (!base::testing::eventually(
          [&] { return s.state(lead) == "idle" && s.state(worker) == "idle"; }, 60s)) {
    std::fprintf(stderr, "the stand-ins were not seen idle\n");
    return 1;
  }
  auto [status, adopted] =
      s.call("POST", "/api/orch/adopt",
             json{{"parent", lead}, {"child", worker}, {"tell", false}, {"noBrief", true}}.dump());
  const std::string run = adopted.is_object() ? adopted.value("run", "") : "";
  if (status != 200 || run.empty()) {
    std::fprintf(stderr, "adoption failed: %d %s\n", status, adopted.dump().c_str());
    return 1;
  }
  ::setenv("QUORVEL_HOME", s.data.path().c_str(), 1);

  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    // The coordinator at rest, so that only the loop is measured.
    if (!base::testing::eventually(
            [&] { return s.state(lead) != "working" && s.state(lead) != "waiting"; }, 30s))
      break;
    // Appends spread evenly over the loop's 2 s between ticks.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000 * i / runs));
    const std::string title = "bench run " + std::to_string(i);
    qv::orch::Event e;
    e.Run = run;
    e.Kind = "done";
    e.From = worker;
    e.FromName = "worker";
    e.To = lead;
    e.Up = {lead};
    e.Title = title;
    const auto start = std::chrono::steady_clock::now();
    if (!qv::orch::AppendEvent(e)) break;
    const bool shown = base::testing::eventually(
        [&] {
          return s.tmux({"capture-pane", "-p", "-J", "-t", lead}).find(title) != std::string::npos;
        },
        30s, 5ms);
    if (!shown) {
      std::fprintf(stderr, "run %d: the notice never showed\n", i);
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    // Taken before the next run begins.
    const int want = i + 1;
    base::testing::eventually(
        [&] {
          int n = 0;
          for (const auto& d : qv::orch::ReadEvents(run)) n += d.Kind == "delivered";
          return n >= want;
        },
        30s);
  }
  if (ms.empty()) return 1;
  std::vector<double> sorted = ms;
  std::sort(sorted.begin(), sorted.end());
  auto at = [&](double q) {
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(q * (sorted.size() - 1) + 0.5))];
  };
  std::printf("mail delivery latency, done event to notice on screen, %zu runs:\n", ms.size());
  std::printf("  median %.0f ms   95th percentile %.0f ms   min %.0f ms   max %.0f ms\n", at(0.5),
              at(0.95), sorted.front(), sorted.back());
  return ms.size() == static_cast<size_t>(runs) ? 0 : 1;
}
