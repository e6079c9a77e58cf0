// The status tabs, offscreen in a 1280 x 900 window: the Ghosts tab with
// 1,000 ghost shells in 100 folders, every group open (and once with every
// row open too), and the Metrics tab with 600 samples in its three charts.
// Each frame is a render, layout and paint after the view asked to be drawn
// again. Reports the median and the 99th percentile.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <vector>

#include "base/testing/testing.h"
#include "bench/desktop_bench.h"
#include "desktop/settings/apply.h"
#include "desktop/status/ghosts_view.h"
#include "desktop/status/metrics_view.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/paint.h"
#include "desktop/ui/window.h"

namespace {
using namespace desktop;
using Clock = std::chrono::steady_clock;
using qvbench::report;

// A client source whose every call yields an error, whatever its argument. The views built on it
// show only what the benchmarks apply by hand.
core::ClientSource offline() {
  return [](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    co_return std::unexpected(base::Error("offline"));
  };
}

// A fixed scan of 1000 shells. i % 100 spreads them ten to a folder: project-7 holds i = 7, 107
// and so on to 907. As i and i % 100 are both odd or both even, a folder holds either only bash
// shells or only node servers.
records::PtysAnswer ghosts() {
  records::PtysAnswer a;
  a.supported = true;
  a.ptys = records::Ptys{.max = 4096, .used = 1200, .level = "ok", .ghosts = 1000};
  records::GhostList list;
  list.scannedAt = 1;
  for (int i = 0; i < 1000; ++i) {
    records::Ghost g;
    g.tty = "pts/" + std::to_string(i);
    g.procs = 1 + i % 3;
    g.startedAt = 1'700'000'000'000 + i * 1000;
    g.ageSec = 60 + i * 37;
    g.cwd = "/home/ana/src/project-" + std::to_string(i % 100);
    g.argv = i % 2 ? "-bash" : "node server.js --port " + std::to_string(3000 + i);
    // Each shell has one to three processes and a block of three pids, so no pid repeats: i = 1
    // has two, 10003 and 10004, and i = 2 starts at 10006.
    for (uint32_t k = 0; k < g.procs; ++k) g.pids.push_back(10000 + i * 3 + k);
    list.ttys.push_back(std::move(g));
  }
  list.shells = 2000;
  a.ghosts = std::move(list);
  return a;
}

// Samples lie 1000 ms apart, so 600 of them fill the window of 600000 ms.
status::MetricsRefresh metrics() {
  status::MetricsRefresh r;
  r.metrics.machine = {.os = "linux", .cpus = 8, .memTotal = 16e9, .swapTotal = 2e9};
  r.metrics.window = 600000;
  for (int i = 0; i < 600; ++i) {
    records::Sample s;
    s.at = 1'700'000'000'000 + i * 1000;
    // A sawtooth from 20 to 79 that repeats after 60 samples: i = 8 gives 76, i = 9 wraps to 23.
    // The memory and swap values below wrap after 50 and 30 samples and stay under the machine's
    // totals, so the lines have many turns to draw.
    s.cpu = 20 + (i * 7) % 60;
    s.load1 = 1.5;
    s.memUsed = 8e9 + (i % 50) * 1e7;
    s.swapUsed = 2e8 + (i % 30) * 1e6;
    s.qvRss = 9e8;
    s.qvProcs = 40;
    s.qvCpu = 3;
    s.qvSelfRss = 1e8;
    s.qvSelfProcs = 3;
    s.qvSelfCpu = 0.4;
    r.metrics.samples.push_back(s);
  }
  r.health = records::HealthReply{records::Ptys{.max = 4096, .used = 1200, .level = "ok"}};
  return r;
}

// The order of the members matters: home must exist before env points QUORVEL_HOME at it, and both
// come before app, so the program's files are looked up in the temporary folder for as long as app
// lives.
struct Shown {
  base::testing::TempDir home;
  base::testing::ScopedEnv env{"QUORVEL_HOME", home.path()};
  ui::App app;
  ui::Window* win = nullptr;
  QImage image{1280, 900, QImage::Format_ARGB32_Premultiplied};
  std::vector<double> draw_ms;  // render and layout alone

  bool open() {
    ui::kit::init(app);
    ui::WindowOptions o;
    o.bounds = {{0, 0}, {1280, 900}};
    auto w = ui::Window::open(app, o);
    if (!w) return false;
    win = *w;
    win->resize({1280, 900});
    return true;
  }
  // Both times run from the same start: the first reading, after draw(), goes to draw_ms, and the
  // returned one covers the painting too.
  double frame() {
    auto t0 = Clock::now();
    win->draw();
    draw_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    image.fill(Qt::transparent);
    {
      QPainter p(&image);
      ui::PaintContext cx(p, win);
      win->paint(cx);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  // Call it once for each Shown, since draw_ms is never cleared. The view must already be the
  // window's root and hold its data.
  template <class V>
  void frames(benchmark::State& state, const ui::Entity<V>& view) {
    // This frame stays out of ms, so one-time work doesn't show in the reported times. It does
    // enter draw_ms, which is thus never empty: 100 iterations leave 101 values, and index 50 is
    // their exact median.
    frame();
    std::vector<double> ms;
    for (auto _ : state) {
      app.update([&](ui::App& x) { view.update(x, [](V&, typename V::Cx& c) { c.notify(); }); });
      ms.push_back(frame());
    }
    report(state, ms);
    std::sort(draw_ms.begin(), draw_ms.end());
    state.counters["layout_median_ms"] = draw_ms[draw_ms.size() / 2];
  }
};

void ghost_frames(benchmark::State& state, bool rows_open) {
  Shown s;
  if (!s.open()) return state.SkipWithError("no window");
  auto view = status::GhostsView::make(*s.win, s.app, "ana", offline());
  s.win->set_root(view);
  s.app.update([&](ui::App& x) {
    view.update(x, [&](status::GhostsView& v, status::GhostsView::Cx& c) {
      // The scan must be applied first, since the loop below reads the rows back from the view's
      // answer. toggle_row flips a row, so each tty is passed just once.
      v.apply_scan(ghosts(), c);
      if (rows_open)
        for (const auto& g : v.answer()->ghosts->ttys) v.toggle_row(g.tty, c);
    });
  });
  s.frames(state, view);
  // A fixed number, not a count: keep it equal to the loop in ghosts().
  state.counters["shells"] = 1000;
}

void BM_GhostsGroupsOpen(benchmark::State& state) {
  ghost_frames(state, false);
}
void BM_GhostsEveryRowOpen(benchmark::State& state) {
  ghost_frames(state, true);
}
BENCHMARK(BM_GhostsGroupsOpen)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GhostsEveryRowOpen)->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_Metrics600Samples(benchmark::State& state) {
  Shown s;
  if (!s.open()) return state.SkipWithError("no window");
  // The period of an hour keeps the view's own polling from falling among the timed frames.
  auto view =
      status::MetricsView::make(*s.win, s.app, "ana", offline(), {.period = std::chrono::hours(1)});
  s.win->set_root(view);
  s.app.update([&](ui::App& x) {
    view.update(x, [&](status::MetricsView& v, status::MetricsView::Cx& c) {
      v.apply_metrics_result(metrics(), c);
    });
  });
  s.frames(state, view);
  // Must match the number of samples that metrics() makes.
  state.counters["samples"] = 600;
}
BENCHMARK(BM_Metrics600Samples)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qvbench::run_offscreen(argc, argv);
}
