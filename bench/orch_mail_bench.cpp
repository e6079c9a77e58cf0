// Mail delivery latency of a real share: from a "done" event appended to a
// run's log to its notice on the coordinator's screen, over 20 runs (or as
// many as the first argument gives). The coordinator and its worker are
// stand-in Claude agents (bin/fakes/claude) on a private tmux server; the
// share's mail loop ticks every 2 s, so the figure is mostly the wait for
// the next tick; the appends are spread over that interval. Prints the
// median and the 95th percentile.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/http_request.h"
#include "base/run.h"
#include "base/spawn.h"
#include "base/testing/testing.h"
#include "qv/orch/events.h"

namespace {

using namespace std::chrono_literals;
using base::testing::program;
using json = nlohmann::json;
constexpr const char* kToken = "bench-token";

struct Share {
  base::testing::TempDir home, tmux_dir, user_home;
  int pid = 0, port = 0;

  std::string tmux(std::vector<std::string> args) const {
    args.insert(args.begin(), "tmux");
    auto r = base::run({.argv = args,
                        .timeout = 10s,
                        .env_set = {"TMUX_TMPDIR=" + tmux_dir.path(), "SHELL=/bin/sh"},
                        .env_unset = {"TMUX", "TMUX_PANE"}});
    return r ? r->out : std::string();
  }

  bool start() {
    int out = ::open((home / "share.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto c = base::spawn(
        {.argv = {program("qv-dev"), "__agent", "--port", "0", "--mux", "tmux"},
         .env_set = {"QUORVEL_HOME=" + home.path(), "TMUX_TMPDIR=" + tmux_dir.path(),
                     "HOME=" + user_home.path(), "QUORVEL_TTYD_BIN=" + program("ttyd"),
                     "QUORVEL_DIST=" + base::testing::source_dir() + "/tests/fixtures/pack/dist",
                     "QUORVEL_SHELL=/bin/sh", "SHELL=/bin/sh",
                     std::string("QUORVEL_TOKEN=") + kToken},
         .env_unset = {"TMUX", "TMUX_PANE", "QUORVEL_TRACE", "CLAUDE_CONFIG_DIR"},
         .stdout_fd = out,
         .stderr_fd = out});
    ::close(out);
    if (!c) return false;
    pid = c->pid;
    for (int i = 0; i < 600 && port == 0; ++i) {
      std::this_thread::sleep_for(50ms);
      if (!std::filesystem::exists(home / "agents")) continue;
      for (auto& f : std::filesystem::directory_iterator(home / "agents"))
        if (f.path().extension() == ".json")
          port = json::parse(base::read_file(f.path()).value_or("{}"), nullptr, false)
                     .value("port", 0);
    }
    json rec = {{"pid", pid}, {"port", port}, {"token", kToken}};
    return port > 0 && base::write_file(home / "agent.json", rec.dump(), 0600);
  }

  std::pair<int, json> call(const std::string& method, const std::string& target,
                            const std::string& body = {}) const {
    auto got = base::http_request(
        {.method = method,
         .port = port,
         .target = target,
         .headers = {{"x-quorvel-token", kToken}, {"content-type", "application/json"}},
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
    std::string cmd = "exec env QV_BIN=" + program("qv-dev") + " QUORVEL_HOME=" + home.path() +
                      " CLAUDE_CONFIG_DIR=" + (user_home / "claude") + " " +
                      program("fakes/claude");
    std::string id = tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", window, "-c",
                           user_home.path(), "-t", "=default:", cmd});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }

  ~Share() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      base::wait_child(pid);
    }
    tmux({"kill-server"});
  }
};

template <class F>
bool waitFor(F&& holds, std::chrono::milliseconds limit, std::chrono::milliseconds every = 50ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 20;
  Share s;
  if (!s.start()) {
    std::fprintf(stderr, "the share did not start:\n%s\n",
                 base::read_file(s.home / "share.log").value_or("").c_str());
    return 1;
  }
  const std::string lead = s.claude("lead"), worker = s.claude("worker");
  if (!waitFor([&] { return s.state(lead) == "idle" && s.state(worker) == "idle"; }, 60s)) {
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
  ::setenv("QUORVEL_HOME", s.home.path().c_str(), 1);

  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    // The coordinator at rest, so that only the loop is measured.
    if (!waitFor([&] { return s.state(lead) != "working" && s.state(lead) != "waiting"; }, 30s))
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
    const bool shown = waitFor(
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
    waitFor(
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
