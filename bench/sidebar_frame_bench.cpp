// The window's frame with a full sidebar, offscreen: a 1920 x 1080 window
// signed in to an account of six machines (this one and five others), each
// with ten sessions of ten windows (60 sessions, 600 window rows), 400 of
// those windows running a coding agent (every window of this machine and of
// three others: working, idle or asking), beside one pane. Frame: render,
// layout and paint, the sidebar built anew each time. Reports the median and
// the 99th percentile; the target is a median under 8 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/desktop_bench.h"
#include "bench/workspace_bench.h"
#include "desktop/core/local/local.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_agents.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace_testing.h"

namespace {
using namespace desktop;
using namespace desktop::workspace;

std::vector<records::WindowInfo> windows_of(int session) {
  std::vector<records::WindowInfo> out;
  for (int k = 0; k < 10; ++k)
    out.push_back(
        records::WindowInfo{.index = k,
                            .id = "@" + std::to_string(k),
                            .name = "window-" + std::to_string(session) + "-" + std::to_string(k),
                            .active = k == 0,
                            .icon = k % 2 ? "python" : "nodedotjs",
                            .command = k % 3 ? "node" : "python3"});
  return out;
}

// One agent in each window of each session.
std::vector<records::AgentPane> agents_of(const std::string& prefix, int first_pane) {
  std::vector<records::AgentPane> out;
  int pane = first_pane;
  for (int s = 0; s < 10; ++s)
    for (int k = 0; k < 10; ++k) {
      records::AgentPane a;
      a.id = "%" + std::to_string(pane++);
      a.session = prefix + std::to_string(s);
      a.window = k;
      a.agent = k % 3 ? "claude" : "codex";
      a.icon = a.agent;
      a.title = "Task " + std::to_string(k);
      a.state = k % 4 == 0 ? "working" : k % 4 == 1 ? "waiting" : "idle";
      a.since = 1000 + k;
      out.push_back(std::move(a));
    }
  return out;
}

struct Fixture : qvbench::WorkspaceWindow {
  bool with_agents = true;
  bool open() {
    if (!open_window(true)) return false;
    root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
      core::LocalShare share;
      share.record.version = "1.0.0";
      share.version.mux = "tmux";
      share.version.version = "1.0.0";
      share.version.slug = "this-box";
      share.version.hostname = "this-box";
      share.version.os = records::Json{{"family", "linux"}, {"id", "ubuntu"}};
      WorkspaceProbe::set_found_share(ws, share);
      WorkspaceProbe::account(ws).set_label("ann@example.com");
      std::vector<records::SessionInfo> sessions;
      for (int s = 0; s < 10; ++s) {
        std::string name = "local-" + std::to_string(s);
        sessions.push_back(
            records::SessionInfo{.name = name, .windows = 10, .attached = 1, .command = "vim"});
        WorkspaceProbe::poll(ws).keep_session_windows(LocalTarget{}, name, windows_of(s));
      }
      std::vector<records::Machine> machines;
      for (int m = 0; m < 5; ++m) {
        records::Machine mac;
        mac.slug = "box-" + std::to_string(m);
        mac.name = "Box " + std::to_string(m);
        mac.online = true;
        mac.status.state = "online";
        mac.os = records::Json{{"family", "linux"}, {"id", m % 2 ? "debian" : "fedora"}};
        for (int s = 0; s < 10; ++s) {
          std::string name = "s" + std::to_string(s);
          records::MachineSession ms{.name = name, .windows = 10};
          if (with_agents && m < 3)
            ms.agents = records::SessionAgents{.working = 3, .waiting = 2, .idle = 5};
          mac.sessions.push_back(std::move(ms));
          WorkspaceProbe::poll(ws).keep_session_windows(RemoteTarget{mac.slug, mac.name}, name,
                                                        windows_of(m * 10 + s));
        }
        machines.push_back(std::move(mac));
      }
      WorkspaceProbe::account(ws).set_machines(std::move(machines));
      if (with_agents)
        for (auto& s : sessions) s.agents = 10;
      WorkspaceProbe::poll(ws).keep_local_sessions(WorkspaceProbe::poll_window(ws),
                                                   std::move(sessions), cx);
      if (with_agents) {
        WorkspaceProbe::agents(ws).apply_local(WorkspaceProbe::agents_window(ws),
                                               agents_of("local-", 0), cx);
      }
      for (int m = 0; m < (with_agents ? 3 : 0); ++m) {
        const auto& mac = WorkspaceProbe::account(ws).machines()[m];
        WorkspaceProbe::agents(ws).apply(WorkspaceProbe::agents_window(ws),
                                         sidebar::MachineTarget::remote(mac.slug, mac.name),
                                         agents_of("s", 100 * (m + 1)), cx);
      }
      WorkspaceProbe::tab_part(ws).open_session(WorkspaceProbe::tabs_window(ws), LocalTarget{},
                                                "local-0", cx);
    });
    settle();
    return true;
  }
};

using qvbench::report;

void frames(benchmark::State& state, bool with_agents) {
  Fixture f;
  f.with_agents = with_agents;
  if (!f.open()) {
    state.SkipWithError("no window");
    return;
  }
  QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> ms;
  for (auto _ : state) ms.push_back(f.frame_ms(image));
  report(state, ms);
}

void BM_SidebarFrame(benchmark::State& state) {
  frames(state, true);
}
// The same window without agents, for what they cost.
void BM_SidebarFrameNoAgents(benchmark::State& state) {
  frames(state, false);
}

BENCHMARK(BM_SidebarFrame)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SidebarFrameNoAgents)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qvbench::run_offscreen(argc, argv);
}
