// The Diff tab on a worker's 2 MiB diff (20,000 lines, one of them 200 KB)
// and the Changes tab on a 3,000-line file, in a 1920 x 1080 window,
// offscreen: the first frame after the changes arrive, and frames while the
// list scrolls; and a frame of the open CI board with 30 workflows. Reports
// the median and the 99th percentile of each.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <vector>

#include "bench/desktop_bench.h"
#include "desktop/changes/changes_view.h"
#include "desktop/changes/diff_view.h"
#include "desktop/ci/ci_board.h"
#include "desktop/theme/icons.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/paint.h"
#include "desktop/ui/window.h"

namespace {
using namespace desktop;
using Clock = std::chrono::steady_clock;
using qvbench::report;

changes::ClientSource offline() {
  return [](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    co_return std::unexpected(base::Error("offline"));
  };
}

// A unified diff of 20,000 lines in files of 200 lines; line 10,000 holds
// 200 KB; about 2 MiB in all.
std::string big_diff() {
  std::string d;
  size_t n = 0;
  for (int f = 0; n < 20000; ++f) {
    d += "diff --git a/src/f" + std::to_string(f) + ".cpp b/src/f" + std::to_string(f) + ".cpp\n";
    d += "index 1234567..89abcde 100644\n--- a/src/f" + std::to_string(f) + ".cpp\n+++ b/src/f" +
         std::to_string(f) + ".cpp\n@@ -1,190 +1,190 @@\n";
    n += 5;
    for (int l = 0; l < 195 && n < 20000; ++l, ++n) {
      if (n == 10000) {
        d += "+" + std::string(200 * 1024, 'x') + "\n";
        continue;
      }
      char mark = l % 7 == 0 ? '+' : l % 11 == 0 ? '-' : ' ';
      d += mark;
      d += "    int value_" + std::to_string(l) + " = compute(" + std::to_string(n) +
           ", \"some text to fill the line, and a little more of it\", options.width);\n";
    }
  }
  return d;
}

struct Shown {
  ui::App app;
  ui::Window* win = nullptr;
  QImage image{1920, 1080, QImage::Format_ARGB32_Premultiplied};
  bool open() {
    ui::kit::init(app);
    ui::WindowOptions o;
    o.bounds = {{0, 0}, {1920, 1080}};
    auto w = ui::Window::open(app, o);
    if (!w) return false;
    win = *w;
    win->resize({1920, 1080});
    return true;
  }
  double frame() {
    auto t0 = Clock::now();
    win->draw();
    image.fill(Qt::transparent);
    {
      QPainter p(&image);
      ui::PaintContext cx(p, win);
      win->paint(cx);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  // A wheel turn over the point (in the list), in pixels.
  void scroll(ui::Point at, float dy) { win->dispatch_scroll_wheel({at, {0, dy}, false, {}}); }
};

void BM_DiffFirstFrame(benchmark::State& state) {
  Shown s;
  if (!s.open()) return state.SkipWithError("no window");
  changes::WorkerLoad load;
  load.changes.id = "%3";
  load.changes.name = "alpha";
  load.changes.branch = "qv/alpha";
  load.changes.base = "main";
  load.changes.diff = big_diff();
  load.changes.truncated = true;
  state.counters["diff_bytes"] = double(load.changes.diff.size());
  auto view = changes::DiffView::make(*s.win, s.app, "devbox", offline(), "%3");
  s.win->set_root(view);
  s.frame();
  std::vector<double> ms;
  for (auto _ : state) {
    s.app.update([&](ui::App& a) {
      view.update(a, [&](changes::DiffView& v, changes::DiffView::Cx& c) {
        v.apply_load_result(v.newest_load(), load, c);
      });
    });
    ms.push_back(s.frame());
  }
  report(state, ms);
}
BENCHMARK(BM_DiffFirstFrame)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_DiffScroll(benchmark::State& state) {
  Shown s;
  if (!s.open()) return state.SkipWithError("no window");
  changes::WorkerLoad load;
  load.changes.id = "%3";
  load.changes.diff = big_diff();
  auto view = changes::DiffView::make(*s.win, s.app, "devbox", offline(), "%3");
  s.win->set_root(view);
  s.app.update([&](ui::App& a) {
    view.update(a, [&](changes::DiffView& v, changes::DiffView::Cx& c) {
      v.apply_load_result(v.newest_load(), load, c);
    });
  });
  s.frame();
  std::vector<double> ms;
  int k = 0;
  for (auto _ : state) {
    // Down past the 200 KB line and back.
    s.scroll({1000, 800}, ++k % 400 < 200 ? -900.f : 900.f);
    ms.push_back(s.frame());
  }
  report(state, ms);
}
BENCHMARK(BM_DiffScroll)->Iterations(400)->Unit(benchmark::kMillisecond);

changes::Loaded big_changes() {
  changes::Loaded l;
  records::DiffFile f;
  f.path = "src/big.cpp";
  f.status = "modified";
  records::GitHunk h;
  h.header = "@@ -1,3000 +1,3000 @@";
  for (uint32_t i = 1; i <= 3000; ++i) {
    records::DiffLine line;
    line.kind = i % 5 == 0 ? "add" : i % 7 == 0 ? "del" : "context";
    if (line.kind != "add") line.old = i;
    if (line.kind != "del") line.new_ = i;
    line.text = "    return compute(" + std::to_string(i) + ", \"a line of code\");";
    h.lines.push_back(std::move(line));
  }
  f.hunks.push_back(std::move(h));
  l.unstaged.files.push_back(std::move(f));
  return l;
}

void BM_ChangesFirstFrameAndScroll(benchmark::State& state) {
  Shown s;
  if (!s.open()) return state.SkipWithError("no window");
  auto view = changes::ChangesView::make(s.app, "devbox", offline(), "main", 0);
  s.win->set_root(view);
  s.frame();
  auto loaded = big_changes();
  std::vector<double> first;
  s.app.update([&](ui::App& a) {
    view.update(a, [&](changes::ChangesView& v, changes::ChangesView::Cx& c) {
      v.apply_changes_fetch(changes::FetchFound{"%1", loaded}, c);
    });
  });
  first.push_back(s.frame());
  state.counters["first_frame_ms"] = first[0];
  std::vector<double> ms;
  int k = 0;
  for (auto _ : state) {
    s.scroll({1200, 700}, ++k % 200 < 100 ? -600.f : 600.f);
    ms.push_back(s.frame());
  }
  report(state, ms);
}
BENCHMARK(BM_ChangesFirstFrameAndScroll)->Iterations(200)->Unit(benchmark::kMillisecond);

template <class F>
struct Fn {
  F f;
  ui::AnyElement render(ui::Window& w, ui::Context<Fn>&) { return f(w); }
};

void BM_CiBoardFrame(benchmark::State& state) {
  Shown s;
  if (!s.open()) return state.SkipWithError("no window");
  s.app.assets().set_source(std::make_shared<theme::IconAssets>());
  ci::CiBoardState board;
  records::CiBoard b;
  b.state = "ok";
  b.provider = "github";
  b.repo = "o/r";
  b.branch = "main";
  for (uint64_t i = 0; i < 30; ++i) {
    records::CiWorkflow w;
    w.name = "Workflow " + std::to_string(i);
    records::CiRun r;
    r.id = 100 + i;
    r.number = i + 1;
    r.status = i % 5 == 0 ? "in_progress" : "completed";
    r.conclusion = i % 3 == 0 ? "failure" : "success";
    r.createdAt = "2024-05-01T12:00:00Z";
    std::vector<records::CiJob> jobs;
    for (uint64_t j = 0; j < 4; ++j) {
      records::CiJob job;
      job.id = r.id * 10 + j;
      job.name = "job " + std::to_string(j);
      job.status = r.status;
      job.conclusion = r.conclusion;
      job.startedAt = "2024-05-01T12:00:00Z";
      job.runner.kind = "hosted";
      jobs.push_back(job);
    }
    r.jobs = jobs;
    w.run = r;
    b.workflows.push_back(w);
  }
  board.board = b;
  ci::CiBoardActions actions;
  auto draw = [&](ui::Window& win) -> ui::AnyElement {
    ui::Div root = ui::div();
    root.size_full().flex_col().child(ui::div().flex_1());
    if (auto e = ci::render_ci_board(board, true, true, win.viewport().width, 1714566000, s.app,
                                     actions))
      root.child(std::move(*e));
    return root;
  };
  s.win->set_root(s.app.make_value(Fn<decltype(draw)>{draw}));
  s.frame();
  std::vector<double> ms;
  for (auto _ : state) {
    s.win->invalidate();
    ms.push_back(s.frame());
  }
  report(state, ms);
}
BENCHMARK(BM_CiBoardFrame)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qvbench::run_offscreen(argc, argv);
}
