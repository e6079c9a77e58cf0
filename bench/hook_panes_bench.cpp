// What an agent's hook event costs tmux as the panes grow: a real share (a
// development build) on a private tmux server of 10, 100 and 1,000 panes,
// five of them agents. Each agent posts rounds of a prompt, a tool's two
// events and a stop, whose screen captures the share reads. The table gives
// the tmux server's CPU time per posted event (its utime and stime from
// /proc over the run), what it spends over as long at rest, the difference,
// the share's CPU time per event, and how long
// the first event of a pane the share has not listed yet takes to reach an
// agents stream.
//
// Every argument is the path of a qv-dev to measure beside this build's (its
// ttyd beside it), as "before".
//
// Usage: hook_panes_bench [qv-dev ...]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/proc_stat.h"
#include "base/testing/testing.h"
#include "bench/bench_share.h"

namespace {

using namespace std::chrono_literals;
constexpr int kAgents = 5;
// Enough events that one clock tick of tmux's CPU (10 ms) is 0.01 ms an event.
constexpr int kRounds = 50;
constexpr int kUnseen = 5;
constexpr const char* kRound[] = {"UserPromptSubmit", "PreToolUse", "PostToolUse", "Stop"};

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

struct Row {
  std::string name;
  int panes = 0;
  double tmuxMs = 0, restMs = 0, shareMs = 0, unseenMs = 0;
};

bool measure(const std::string& qv, int panes, Row& row) {
  bench::Share share(qv);
  if (!share.start()) {
    std::fprintf(stderr, "the share did not start:\n%s\n", share.log().c_str());
    return false;
  }
  // The other panes, quiet programs in windows of their own, a hundred to a
  // tmux command (a longer one is too long for tmux).
  for (int made = 1; made < panes;) {
    std::vector<std::string> add;
    for (int n = 0; n < 100 && made < panes; ++n, ++made) {
      if (!add.empty()) add.push_back(";");
      for (const char* w : {"new-window", "-d", "-t", "=bench:", "sleep 100000"}) add.push_back(w);
    }
    share.tmux(add);
  }
  const std::string socket =
      trimmed(share.tmux({"display-message", "-p", "-t", "=bench", "#{socket_path}"}));
  const int tmuxPid = std::atoi(share.tmux({"display-message", "-p", "#{pid}"}).c_str());
  std::vector<std::string> ids;
  const std::string listed = share.tmux({"list-panes", "-a", "-F", "#{pane_id}"});
  for (size_t at = 0; ids.size() < kAgents && at < listed.size();) {
    const size_t nl = std::min(listed.find('\n', at), listed.size());
    ids.push_back(listed.substr(at, nl - at));
    at = nl + 1;
  }
  if (tmuxPid <= 0 || ids.size() < kAgents) return false;
  for (const auto& p : ids)
    if (!bench::PostHook(share, p, socket, "SessionStart")) return false;
  // The share lists the new windows and its clients follow them.
  std::this_thread::sleep_for(3s);

  const auto began = std::chrono::steady_clock::now();
  const double t0 = bench::CpuMs(tmuxPid), s0 = bench::CpuMs(share.pid);
  for (int r = 0; r < kRounds; ++r)
    for (const char* e : kRound)
      for (const auto& p : ids)
        if (!bench::PostHook(share, p, socket, e)) return false;
  // The captures a stop asks for come up to a second later.
  std::this_thread::sleep_for(1500ms);
  const double events = kRounds * 4.0 * kAgents;
  row.tmuxMs = (bench::CpuMs(tmuxPid) - t0) / events;
  row.shareMs = (bench::CpuMs(share.pid) - s0) / events;
  // What tmux spends over as long with no event, per event of the run.
  const double r0 = bench::CpuMs(tmuxPid);
  std::this_thread::sleep_for(std::chrono::steady_clock::now() - began);
  row.restMs = (bench::CpuMs(tmuxPid) - r0) / events;

  bench::AgentsStream stream(share.port, share.token);
  if (!stream.read_events("snapshot", 1, 10s)) return false;
  stream.settle();
  std::vector<double> took;
  for (int i = 0; i < kUnseen; ++i) {
    const std::string id = trimmed(share.tmux(
        {"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "=bench:", "sleep 100000"}));
    const auto at = std::chrono::steady_clock::now();
    if (!bench::PostHook(share, id, socket, "SessionStart")) return false;
    auto seen = stream.read_text("\"id\":\"" + id + "\"", 10s);
    if (!seen) return false;
    took.push_back(std::chrono::duration<double, std::milli>(*seen - at).count());
    stream.settle();
  }
  std::sort(took.begin(), took.end());
  row.unseenMs = took[took.size() / 2];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const auto builds = bench::Builds(argc, argv);
  std::vector<Row> rows;
  for (int panes : {10, 100, 1000})
    for (const auto& [name, qv] : builds) {
      Row row{.name = name, .panes = panes};
      if (!measure(qv, panes, row)) {
        std::fprintf(stderr, "%s with %d panes: an event was refused or never shown\n",
                     name.c_str(), panes);
        return 1;
      }
      rows.push_back(row);
    }
  std::printf("%d agents' hook events on a share, tmux's and the share's CPU per event\n", kAgents);
  std::printf("%-12s %6s %12s %14s %15s %13s %18s\n", "build", "panes", "tmux ms/ev",
              "tmux at rest", "tmux net ms/ev", "share ms/ev", "unseen pane ms");
  for (const auto& r : rows)
    std::printf("%-12s %6d %12.3f %14.3f %15.3f %13.3f %18.1f\n", r.name.c_str(), r.panes, r.tmuxMs,
                r.restMs, r.tmuxMs - r.restMs, r.shareMs, r.unseenMs);
  std::printf(
      "(%d rounds of a prompt, PreToolUse, PostToolUse and Stop per agent; at rest: tmux over as "
      "long with no event, per event; net: what the events cost tmux beyond its rest; unseen: the "
      "median of %d new panes' first event to an agents stream)\n",
      kRounds, kUnseen);
  return 0;
}
