// The window's frame with a full sidebar, offscreen: a 1920 x 1080 window
// signed in to an account of six machines (this one and five others), each
// with ten sessions of ten windows (60 sessions, 600 window rows), beside
// one pane. Frame: render, layout and paint, the sidebar built anew each
// time. Reports the median and the 99th percentile; the target is a median
// under 8 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/desktop_bench.h"
#include "bench/workspace_bench.h"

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

struct Fixture : qvbench::WorkspaceWindow {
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
      ws.local_share = ShareFound{share};
      ws.account_label = "ann@example.com";
      for (int s = 0; s < 10; ++s) {
        std::string name = "local-" + std::to_string(s);
        ws.local_sessions.push_back(
            records::SessionInfo{.name = name, .windows = 10, .attached = 1, .command = "vim"});
        ws.session_windows.push_back(SessionWindows{LocalTarget{}, name, windows_of(s)});
      }
      for (int m = 0; m < 5; ++m) {
        records::Machine mac;
        mac.slug = "box-" + std::to_string(m);
        mac.name = "Box " + std::to_string(m);
        mac.online = true;
        mac.status.state = "online";
        mac.os = records::Json{{"family", "linux"}, {"id", m % 2 ? "debian" : "fedora"}};
        for (int s = 0; s < 10; ++s) {
          std::string name = "s" + std::to_string(s);
          mac.sessions.push_back(records::MachineSession{.name = name, .windows = 10});
          ws.session_windows.push_back(
              SessionWindows{RemoteTarget{mac.slug, mac.name}, name, windows_of(m * 10 + s)});
        }
        ws.account_machines.push_back(std::move(mac));
      }
      ws.open_session(LocalTarget{}, "local-0", cx);
    });
    settle();
    return true;
  }
};

using qvbench::report;

void BM_SidebarFrame(benchmark::State& state) {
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

BENCHMARK(BM_SidebarFrame)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qvbench::run_offscreen(argc, argv);
}
