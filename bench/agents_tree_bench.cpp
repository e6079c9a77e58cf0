// The sidebar's agents tree, offscreen: a 1920 x 1080 window whose agent map
// holds 1,000 agents of this machine in 200 windows (20 sessions of 10
// windows; in each session a coordinator with workers three deep, each
// window's agent leading a team of four teammates in its window, two running
// subagents each), every group open. Frame: render, layout and paint, the
// tree built anew each time; target a median under 8 ms. The same window
// without agents beside it, for what the tree itself costs. Apply: an
// agents reply equal to the stored 1,000; target a median under 0.5 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bench/desktop_bench.h"
#include "bench/workspace_bench.h"
#include "desktop/core/local/local.h"
#include "desktop/workspace/window_agents.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace_testing.h"

namespace {
using namespace desktop;
using namespace desktop::workspace;

// Window k's parent window in a session: 1-3 under 0, 4-6 under 1-3, 7-9
// under 4-6.
int parent_window(int k) {
  return k == 0 ? -1 : k <= 3 ? 0 : k - 3;
}

std::vector<records::AgentPane> agents_of_map() {
  std::vector<records::AgentPane> out;
  int pane = 0;
  for (int s = 0; s < 20; ++s) {
    std::string session = "s" + std::to_string(s);
    std::vector<std::string> lead_of(10);
    for (int k = 0; k < 10; ++k) {
      records::AgentPane a;
      a.id = "%" + std::to_string(pane++);
      a.session = session;
      a.window = k;
      a.agent = "claude";
      a.icon = "claude";
      a.title = "Task " + std::to_string(k);
      a.state = k % 2 ? "working" : "idle";
      a.since = 1000 + k;
      a.orch = records::PaneOrch{};
      a.orch->run = "run-" + session;
      a.orch->name = "agent-" + std::to_string(k);
      if (k == 0) {
        a.orch->role = "coordinator";
      } else {
        a.orch->role = "worker";
        a.orch->parent = lead_of[parent_window(k)];
        a.orch->about = "role " + std::to_string(k);
      }
      a.team = records::PaneTeam{"team-" + a.id, "lead", "", "", false};
      a.teammates = std::vector<records::Teammate>{{"m0", "working"}, {"m1", "idle"}};
      a.subagents = records::Subagents{2, 0, 0, {}};
      for (int i = 0; i < 2; ++i)
        a.subagents->items.push_back(records::SubagentItem{
            "sub-" + std::to_string(i), "Explore", "look around", "running", 1000, std::nullopt});
      lead_of[k] = a.id;
      std::string lead_id = a.id;
      out.push_back(std::move(a));
      for (int m = 0; m < 4; ++m) {
        records::AgentPane t;
        t.id = "%" + std::to_string(pane++);
        t.session = session;
        t.window = k;
        t.pane = m + 1;
        t.agent = "claude";
        t.icon = "claude";
        t.state = m % 2 ? "working" : "idle";
        t.team = records::PaneTeam{"team-" + lead_id, "teammate", "m" + std::to_string(m), lead_id,
                                   false};
        out.push_back(std::move(t));
      }
    }
  }
  return out;
}

struct Fixture : qvbench::WorkspaceWindow {
  // A still picture: the pulse would redraw by itself.
  base::testing::ScopedEnv still{"QUORVEL_REDUCE_MOTION", "1"};
  std::vector<records::AgentPane> agents = agents_of_map();

  bool open() {
    if (!open_window(true, [](WorkspaceOptions& o) { o.awake_period = std::chrono::hours(1); }))
      return false;
    root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
      core::LocalShare share;
      share.record.version = "1.0.0";
      share.version.mux = "tmux";
      share.version.version = "1.0.0";
      share.version.slug = "this-box";
      share.version.hostname = "this-box";
      share.version.adoptBrief = 1;
      WorkspaceProbe::set_found_share(ws, share);
      std::vector<records::SessionInfo> sessions;
      for (int s = 0; s < 20; ++s) {
        std::string name = "s" + std::to_string(s);
        sessions.push_back(records::SessionInfo{
            .name = name, .windows = 10, .attached = 1, .command = "claude", .agents = 50});
        std::vector<records::WindowInfo> windows;
        for (int k = 0; k < 10; ++k)
          windows.push_back(records::WindowInfo{.index = k,
                                                .id = "@" + std::to_string(k),
                                                .name = "win-" + std::to_string(k),
                                                .active = k == 0,
                                                .icon = "claude",
                                                .command = "claude"});
        WorkspaceProbe::poll(ws).keep_session_windows(LocalTarget{}, name, std::move(windows));
      }
      WorkspaceProbe::poll(ws).keep_local_sessions(WorkspaceProbe::poll_window(ws),
                                                   std::move(sessions), cx);
      WorkspaceProbe::agents(ws).apply_local(WorkspaceProbe::agents_window(ws), agents, cx);
      WorkspaceProbe::tab_part(ws).open_session(WorkspaceProbe::tabs_window(ws), LocalTarget{},
                                                "s0", cx);
    });
    settle();
    return true;
  }
};

using qvbench::report;

void BM_AgentsTreeFrame(benchmark::State& state) {
  Fixture f;
  if (!f.open()) {
    state.SkipWithError("no window");
    return;
  }
  QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> ms;
  for (auto _ : state) ms.push_back(f.frame_ms(image));
  report(state, ms);
}

// The same window with no agent: what the tree adds is the difference.
void BM_NoAgentsFrame(benchmark::State& state) {
  Fixture f;
  f.agents.clear();
  if (!f.open()) {
    state.SkipWithError("no window");
    return;
  }
  QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> ms;
  for (auto _ : state) ms.push_back(f.frame_ms(image));
  report(state, ms);
}

void BM_AgentsEqualApply(benchmark::State& state) {
  Fixture f;
  if (!f.open()) {
    state.SkipWithError("no window");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    // The reply as it comes from its task: a copy of its own.
    std::vector<records::AgentPane> reply = f.agents;
    auto t0 = std::chrono::steady_clock::now();
    f.root.update(f.app, [&](Workspace& ws, Workspace::Cx& cx) {
      WorkspaceProbe::agents(ws).apply_local(WorkspaceProbe::agents_window(ws), std::move(reply),
                                             cx);
    });
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (f.win->needs_draw()) state.SkipWithError("an equal reply asked for a frame");
  }
  report(state, ms);
}

BENCHMARK(BM_AgentsTreeFrame)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoAgentsFrame)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgentsEqualApply)->Iterations(500)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qvbench::run_offscreen(argc, argv);
}
