// The graph tab with about 500 agents: 20 coordinators with 15 workers
// each, 120 subagents and teammates, and two other machines' rows of 30
// workers merged in (about 480 handoffs), in a 1920 x 1080 window,
// offscreen. Measured: the merge of the other machines' rows, the frame's
// scoped layout, the element build and layout of one render, and a whole
// frame (render, layout, paint) at zoom 1, at zoom 0.5 and while panning.
// Reports the median and the 99th percentile of each.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "base/testing/testing.h"
#include "bench/desktop_bench.h"
#include "desktop/graph/agent_graph.h"
#include "desktop/graph/graph_layout.h"
#include "desktop/graph/graph_view.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/paint.h"
#include "desktop/ui/window.h"

namespace {
using namespace desktop;
using Clock = std::chrono::steady_clock;

// The role follows from the parent alone: an empty one makes a coordinator, any other a worker.
// The strings are moved into the node first, so the label and the role read n.id and n.parent, not
// the moved-from parameters.
records::GraphNode pane(std::string id, int window, std::string state, std::string parent = "") {
  records::GraphNode n;
  n.id = std::move(id);
  n.kind = "pane";
  n.agent = "claude";
  n.label = "agent " + n.id;
  n.state = std::move(state);
  n.window = window;
  n.parent = std::move(parent);
  n.role = n.parent.empty() ? "coordinator" : "worker";
  return n;
}

// The same graph comes out on every call: 20 coordinators, 300 workers and 120 helpers make 440
// nodes, with 300 orchestration edges and 120 helper edges. A node is pushed before the edge that
// leads to it. The session name matches the one Tab::open gives the view.
records::Graph share_graph() {
  records::Graph g;
  g.session = "main";
  // Counts windows across the whole session, so that no two panes share one: each coordinator
  // takes a number and its workers the next 15, which puts coordinator c at window 16 * c.
  int w = 0;
  for (int c = 0; c < 20; ++c) {
    std::string cid = "%c" + std::to_string(c);
    g.nodes.push_back(pane(cid, w++, "idle"));
    for (int k = 0; k < 15; ++k) {
      std::string id = cid + "w" + std::to_string(k);
      // k % 3 is zero for k = 0, 3, 6, 9 and 12, so five of each coordinator's 15 workers are
      // working and ten idle.
      g.nodes.push_back(pane(id, w++, k % 3 ? "idle" : "working", cid));
      g.edges.push_back({cid, id, "orch"});
      // Numbers the workers from 0 to 299 across coordinators. Helpers therefore go to all workers
      // of coordinators 0 to 7 (n = 0 to 119) and to none of the later ones; even n gets a
      // subagent, odd n a teammate.
      int n = c * 15 + k;
      if (n < 120) {  // a subagent or a teammate under 120 of the workers
        records::GraphNode s;
        s.id = id + (n % 2 ? "/tm-x" : "/s1");
        s.kind = n % 2 ? "teammate" : "subagent";
        s.label = "helper";
        s.state = "running";
        s.parent = id;
        g.nodes.push_back(s);
        g.edges.push_back({id, s.id, n % 2 ? "team" : "subagent"});
      }
    }
  }
  return g;
}

std::vector<core::MachineAgents> rows() {
  std::vector<core::MachineAgents> out;
  for (std::string m : {"box", "lab"}) {
    core::MachineAgents r;
    r.machine = m;
    r.display_name = "The " + m;
    r.online = true;
    for (int k = 0; k < 30; ++k) {
      records::AgentPane p;
      // Both machines use the same ids, %0 to %29, so a pane is told apart only together with its
      // machine.
      p.id = "%" + std::to_string(k);
      p.session = "far";
      p.agent = "claude";
      p.state = "working";
      p.window = k;
      records::PaneOrch o;
      o.role = "worker";
      // The parent names a coordinator of share_graph() under the machine name "me", which the
      // callers also pass with the graph; change one and the others must follow. With 30 workers
      // over 20 coordinators, k = 20 to 29 wrap to %c0 to %c9, which get two workers from each
      // machine while the rest get one. These 60 links join the 420 edges of the share's own
      // graph.
      o.parent = "me/%c" + std::to_string(k % 20);
      o.run = "r-1";
      p.orch = o;
      r.panes.push_back(p);
    }
    out.push_back(r);
  }
  return out;
}

using qvbench::report;

// The inputs are built once, outside the clock, so a sample holds the merge alone. The sizes are
// read after the sample is taken, and the counters show those of the last iteration.
void BM_Merge(benchmark::State& state) {
  auto g = share_graph();
  auto r = rows();
  std::vector<double> ms;
  size_t nodes = 0, edges = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto merged = graph::build_agent_graph(g, "me", r);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    nodes = merged.nodes.size();
    edges = merged.edges.size();
    // Keeps the result observable, so that the optimizer can't drop the work being timed.
    benchmark::DoNotOptimize(merged);
  }
  state.counters["nodes"] = double(nodes);
  state.counters["edges"] = double(edges);
  report(state, ms);
}
// The fixed count keeps the library from choosing its own, so the percentiles rest on 200 samples
// in each run.
BENCHMARK(BM_Merge)->Iterations(200)->Unit(benchmark::kMillisecond);

// The merge happens before the loop; each sample is one compute_frame over the same merged graph,
// with nothing carried over from the frame before.
void BM_ScopedLayout(benchmark::State& state) {
  auto merged = graph::build_agent_graph(share_graph(), "me", rows());
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto f = graph::compute_frame(merged, std::nullopt, {}, 1, {}, {true, true, true},
                                  {{0, 0, 0.5f, 1}, {0.3f, 0, 0.5f, 1}, {0.6f, 0, 0.5f, 1}});
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    benchmark::DoNotOptimize(f);
  }
  report(state, ms);
}
BENCHMARK(BM_ScopedLayout)->Iterations(200)->Unit(benchmark::kMillisecond);

// Members are destroyed in reverse order, so app, declared first, outlives the view that was made
// with it.
struct Tab {
  ui::App app;
  ui::Window* win = nullptr;
  ui::Entity<graph::GraphView> view;
  base::testing::TempDir dir;
  QImage image{1920, 1080, QImage::Format_ARGB32_Premultiplied};

  bool open() {
    ui::kit::init(app);
    ui::WindowOptions o;
    o.bounds = {{0, 0}, {1920, 1080}};
    auto w = ui::Window::open(app, o);
    if (!w) return false;
    win = *w;
    win->resize({1920, 1080});
    graph::GraphView::Options opt;
    opt.machine = "me";
    opt.session = "main";
    // Each request for a client ends in an error, so the view gets no data from a share; open()
    // hands it the graph and the rows itself.
    opt.client = [](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
      co_return std::unexpected(base::Error("offline"));
    };
    opt.graph_json = dir / "graph.json";
    // An hour is far longer than a run, which keeps periodic refreshes and history ticks out of
    // the timed frames.
    opt.refresh_session = std::chrono::hours(1);
    opt.history_tick = std::chrono::hours(1);
    view = graph::GraphView::make(*win, app, opt);
    win->set_root(view);
    // Lays the view out once before the data arrives; the draws after the update then work with
    // the graph in place.
    win->draw();
    graph::GraphAnswer a;
    a.graph = share_graph();
    app.update([&](ui::App& x) {
      view.update(x, [&](graph::GraphView& v, graph::GraphView::Cx& c) {
        v.apply_graph_answer(a, c);
        v.set_graph_data("me", rows(), c);
      });
    });
    win->draw();
    win->draw();  // the fit, once the viewport's size is known
    return true;
  }
  // Zooms by a ctrl+wheel event at the canvas centre, as a user would. The delta is the logarithm
  // of the wanted ratio times 100: from 1 to 0.5 it is 100 * ln 0.5, about -69.3, and no change
  // gives 0. Both zooms must be above zero, and the canvas must have been laid out, so call it
  // after open().
  void zoom_to(float z) {
    float now = view.read(app).zoom();
    auto vp = view.read(app).canvas_bounds();
    win->dispatch_scroll_wheel({vp.center(), {0, 100 * std::log(z / now)}, false, {.ctrl = true}});
  }
  double frame() {
    auto t0 = Clock::now();
    win->draw();
    image.fill(Qt::transparent);
    {
      // The painter ends with this block, before the clock is read, so finishing the painting
      // counts towards the frame.
      QPainter p(&image);
      ui::PaintContext cx(p, win);
      win->paint(cx);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
};

void BM_RenderBuild(benchmark::State& state) {
  Tab t;
  if (!t.open()) return state.SkipWithError("no window");
  t.zoom_to(1);
  // A full frame at the new zoom first, so that the samples leave out work done only once after
  // zooming.
  t.frame();
  std::vector<double> ms;
  for (auto _ : state) {
    // Asks for a new render before the clock starts; without it the draw would have no change to
    // render.
    t.app.update([&](ui::App& x) {
      t.view.update(x, [](graph::GraphView&, graph::GraphView::Cx& c) { c.notify(); });
    });
    auto t0 = Clock::now();
    t.win->draw();  // render, element build and layout
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  state.counters["cards"] = double(t.view.read(t.app).placed_points().size());
  report(state, ms);
}
BENCHMARK(BM_RenderBuild)->Iterations(100)->Unit(benchmark::kMillisecond);

// `panning`: 0 none, 1 back and forth over what was seen, 2 a sweep that
// keeps bringing cards into view for the first time.
void frames(benchmark::State& state, float zoom, int panning) {
  Tab t;
  if (!t.open()) return state.SkipWithError("no window");
  t.zoom_to(zoom);
  t.frame();  // the texts of this zoom shaped once, as on screen after the first frame
  std::vector<double> ms;
  int i = 0;
  auto vp = t.view.read(t.app).canvas_bounds();
  for (auto _ : state) {
    // The sign follows a cycle of 40 frames: i = 1 to 19 move by +12, 20 to 39 by -12, and 40 by
    // +12 again. Twenty steps each way cancel out, so mode 1 returns to its start. Mode 2 takes
    // only x from this and adds -6 to y in each frame, -1800 over 300 frames, so it keeps moving
    // on.
    float step = (++i % 40 < 20) ? 12.0f : -12.0f;
    // The event or the notify is sent before frame() starts its clock, so a sample holds the
    // redraw and not the handling of the input. Without ctrl the wheel pans instead of zooming.
    if (panning == 1)
      t.win->dispatch_scroll_wheel({vp.center(), {step, step / 2}, false, {}});
    else if (panning == 2)
      t.win->dispatch_scroll_wheel({vp.center(), {step, -6}, false, {}});
    else
      t.app.update([&](ui::App& x) {
        t.view.update(x, [](graph::GraphView&, graph::GraphView::Cx& c) { c.notify(); });
      });
    ms.push_back(t.frame());
  }
  // Reads the zoom back from the view, so the report shows what was reached rather than what was
  // asked for.
  state.counters["zoom"] = t.view.read(t.app).zoom();
  report(state, ms);
}
void BM_FrameZoom1(benchmark::State& state) {
  frames(state, 1, 0);
}
void BM_FrameZoomHalf(benchmark::State& state) {
  frames(state, 0.5f, 0);
}
void BM_FramePanning(benchmark::State& state) {
  frames(state, 0.5f, 1);
}
void BM_FramePanSweep(benchmark::State& state) {
  frames(state, 0.5f, 2);
}
BENCHMARK(BM_FrameZoom1)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameZoomHalf)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramePanning)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramePanSweep)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

// The BENCHMARK lines register their functions during static initialization, so they are all known
// before main runs.
int main(int argc, char** argv) {
  return qvbench::run_offscreen(argc, argv);
}
