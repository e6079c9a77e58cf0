// The workspace window's frame and poll, offscreen: a 1920 x 1080 window
// with 40 tabs whose active tab holds six panes full of coloured text
// (their grids as large as the panes allow) with pane bars of 30 windows
// each, in UI mode. Frame: render, layout and paint. Tick: the UI thread's
// cost of one whole poll tick (every step of the schedule in turn) over an
// active tab of 40 panes with this machine's share found (tasks started,
// nothing awaited). Pane bar: one pane whose session has 1,000 windows.
// Reports the median and the 99th percentile.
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
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace_testing.h"

namespace {
using namespace desktop;
using namespace desktop::workspace;

std::string screen(int seed) {
  static const char* words[] = {
      "build", "src/main.cpp", "ok", "warning:", "0x7ffd", "test", "passed", "[42/314]"};
  std::string out = "\x1b[H";
  for (int r = 0; r < 60; ++r) {
    int col = 0, w = r + seed;
    while (col < 190) {
      const char* word = words[w++ % 8];
      out += "\x1b[" + std::to_string(31 + w % 7) + "m" + word + "\x1b[0m ";
      col += int(std::strlen(word)) + 1;
    }
    if (r < 59) out += "\r\n";
  }
  return out;
}

struct Fixture : qvbench::WorkspaceWindow {
  bool open(size_t tabs, size_t panes) {
    if (!open_window(false)) return false;
    root.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
      for (size_t i = 0; i < tabs; ++i)
        WorkspaceProbe::tab_part(ws).open_session(WorkspaceProbe::tabs_window(ws), LocalTarget{},
                                                  "s" + std::to_string(i), cx);
      for (size_t i = 1; i < panes; ++i)
        WorkspaceProbe::tab_part(ws).split_pane(WorkspaceProbe::tabs_window(ws),
                                                i % 2 == 1 && i > 2, std::nullopt, cx);
      WorkspaceProbe::set_ui_mode(ws, true);
      std::vector<records::WindowInfo> windows;
      for (int k = 0; k < 30; ++k)
        windows.push_back(records::WindowInfo{.index = k,
                                              .id = "@" + std::to_string(k),
                                              .name = "window-" + std::to_string(k),
                                              .active = k == 3});
      for (const auto& p : WorkspaceProbe::tabs(ws)[*WorkspaceProbe::active(ws)].panes)
        WorkspaceProbe::set_pane_windows(ws, p.id, windows);
    });
    settle();
    int seed = 0;
    for (auto& p :
         WorkspaceProbe::tabs(root.read(app))[*WorkspaceProbe::active(root.read(app))].panes)
      p.terminal.read(app).session().term()->lock()->feed(screen(seed++));
    return true;
  }
};

using qvbench::report;

void BM_WorkspaceFrame(benchmark::State& state) {
  Fixture f;
  if (!f.open(40, 6)) {
    state.SkipWithError("no window");
    return;
  }
  QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> ms;
  for (auto _ : state) ms.push_back(f.frame_ms(image));
  report(state, ms);
}

void BM_PollTick(benchmark::State& state) {
  Fixture f;
  if (!f.open(1, 40)) {
    state.SkipWithError("no window");
    return;
  }
  // This machine's share counts as found, so each tick starts every request
  // it would; nothing answers its port, and without a socket no tmux is run.
  f.root.update(f.app, [](Workspace& ws, Workspace::Cx&) {
    core::LocalShare share;
    share.record.port = 1;
    share.record.token = "bench";
    share.record.session = "s0";
    share.version.mux = "tmux";
    share.version.hostname = "bench";
    WorkspaceProbe::set_found_share(ws, share);
  });
  std::vector<double> ms;
  uint64_t n = 0;
  for (auto _ : state) {
    ++n;
    auto t0 = std::chrono::steady_clock::now();
    // The whole tick as the active window runs it, through every step of
    // its schedule as n goes on.
    f.root.update(f.app, [&](Workspace& ws, Workspace::Cx& cx) { ws.poll_tick(n, true, cx); });
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    QCoreApplication::processEvents();
  }
  report(state, ms);
}

// The pane bar of a session of 1,000 windows: the frame as the active
// window moves through the list (the strip keeps it in sight and counts the
// rest), one step a frame.
void BM_PaneBarThousandWindows(benchmark::State& state) {
  Fixture f;
  if (!f.open(1, 1)) {
    state.SkipWithError("no window");
    return;
  }
  // The session's windows as the poll hands them to the pane, a step at a
  // time.
  std::vector<records::WindowInfo> windows;
  for (int k = 0; k < 1000; ++k)
    windows.push_back(records::WindowInfo{.index = k,
                                          .id = "@" + std::to_string(k),
                                          .name = "window-" + std::to_string(k),
                                          .active = k == 0});
  f.root.update(f.app, [&](Workspace& ws, Workspace::Cx&) {
    WorkspaceProbe::set_pane_windows(
        ws, WorkspaceProbe::tabs(ws)[*WorkspaceProbe::active(ws)].panes[0].id, windows);
  });
  QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> ms;
  size_t at = 0;
  for (auto _ : state) {
    f.root.update(f.app, [&](Workspace& ws, Workspace::Cx& cx) {
      windows[at].active = false;
      at = (at + 7) % windows.size();
      windows[at].active = true;
      WorkspaceProbe::set_pane_windows(
          ws, WorkspaceProbe::tabs(ws)[*WorkspaceProbe::active(ws)].panes[0].id, windows);
      cx.notify();
    });
    ms.push_back(f.frame_ms(image));
  }
  report(state, ms);
}

BENCHMARK(BM_WorkspaceFrame)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaneBarThousandWindows)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollTick)->Iterations(500)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qvbench::run_offscreen(argc, argv);
}
