// Paint time of a full 200 x 60 terminal frame, offscreen: prepaint (the
// grid walked under its lock, runs made and shaped) and paint, for a screen
// that changed completely since the last frame and for one that did not.
// Every row mixes colours, bold and plain text. Reports the median and the
// 99th percentile.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/desktop_bench.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/paint.h"
#include "desktop/ui/window.h"

namespace {
using namespace desktop;
using namespace desktop::terminal;

// Builds one full screen from cursor home. A row's text depends only on r + frame, so each frame
// shows the one before moved up a row and every row differs from what the grid held. Row 0 of
// frame 0 starts with "build" in colour 32: w is already 1 when the colour and the bold test read
// it.
std::string screen(int frame) {
  static const char* words[] = {
      "build", "src/main.cpp", "ok", "warning:", "0x7ffd", "test", "passed", "[42/314]"};
  std::string out = "\x1b[H";
  for (int r = 0; r < 60; ++r) {
    int col = 0;
    int w = r + frame;
    // The eight words with their spaces take 59 columns, so a row holds three rounds (177) and
    // part of a fourth, and ends short of column 200 without wrapping.
    while (col < 190) {
      const char* word = words[w++ % 8];
      int colour = 31 + (w % 7);
      out += "\x1b[" + std::string(w % 5 == 0 ? "1;" : "") + std::to_string(colour) + "m" + word +
             "\x1b[0m ";
      col += int(std::strlen(word)) + 1;
    }
    out += "\x1b[K";
    // A line feed after the last row would scroll the grid and lose the first one.
    if (r < 59) out += "\r\n";
  }
  return out;
}

void run(benchmark::State& state, bool change) {
  ui::App app;
  ui::kit::init(app);
  ui::WindowOptions o;
  o.bounds = {{0, 0}, {2400, 1400}};
  auto w = ui::Window::open(app, o);
  if (!w) {
    state.SkipWithError(w.error().text().c_str());
    return;
  }
  ui::Window& win = **w;
  win.resize({2400, 1400});
  LocalShellOptions shell;
  shell.program = "/bin/cat";
  auto view = TerminalView::new_local_shell_terminal(app, std::nullopt, shell);
  win.set_root(view);
  win.draw();
  CellMetrics m = *view.read(app).cell_metrics();
  ui::Size size{200 * m.cell_width + 12 + 0.5f, 60 * m.line_height + 8 + 0.5f};
  win.resize(size);
  win.draw();
  {
    // The lock lives only in this block: drawing takes it again to walk the grid.
    auto t = view.read(app).session().term()->lock();
    if (t->columns() != 200 || t->screen_lines() != 60) {
      state.SkipWithError("the grid is not 200 x 60");
      return;
    }
  }
  QImage image(int(size.width), int(size.height), QImage::Format_ARGB32_Premultiplied);
  std::vector<double> ms;
  int frame = 0;
  for (auto _ : state) {
    // The steady run is fed once, so that it has text to paint. Feeding comes before t0, which
    // keeps parsing out of the measured time.
    if (change || frame == 0) {
      auto t = view.read(app).session().term()->lock();
      t->feed(screen(frame));
    }
    ++frame;
    view.update(app, [](TerminalView&, ui::Context<TerminalView>& cx) { cx.notify(); });
    auto t0 = std::chrono::steady_clock::now();
    win.draw();
    image.fill(Qt::transparent);
    {
      // The painter is destroyed before the clock is read, so ending the painting counts too.
      QPainter p(&image);
      ui::PaintContext cx(p, &win);
      win.paint(cx);
    }
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  qvbench::report(state, ms);
}

void BM_FullFrameChanged(benchmark::State& state) {
  run(state, true);
}
void BM_FullFrameSteady(benchmark::State& state) {
  run(state, false);
}
BENCHMARK(BM_FullFrameChanged)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullFrameSteady)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qvbench::run_offscreen(argc, argv);
}
