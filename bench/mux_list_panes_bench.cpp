// Listing the panes of a 20-pane session through the tmux driver, against the
// bare `tmux list-panes` call it makes. The driver's share is the parse, the
// layout geometry and the program icons (including the /proc lookup of the
// foreground arguments of a wrapper such as python).
#include <benchmark/benchmark.h>

#include <memory>

#include "base/fs.h"
#include "base/run.h"
#include "qv/mux/test_server.h"
#include "qv/mux/tmux.h"

namespace {

using qv::mux::testing::TmuxServer;

struct Fixture {
  TmuxServer srv;
  qv::mux::Tmux driver{"tmux", "tmux", true, srv.server()};
  std::string format;

  Fixture() {
    std::string script = srv.dir() / "pytest.py";
    (void)base::write_file(script, "import time\ntime.sleep(3600)\n", 0644);
    srv.run({"new-session", "-d", "-s", "bench", "-x", "200", "-y", "60"});
    int panes = 1;
    for (int w = 0; w < 4; ++w) {
      if (w > 0) {
        srv.run({"new-window", "-t", "=bench:"});
        ++panes;
      }
      for (int p = 0; p < 4; ++p, ++panes) {
        std::vector<std::string> cmd = {"split-window", "-t", "=bench:" + std::to_string(w)};
        if (p == 0) cmd.insert(cmd.end(), {"sleep", "3600"});
        if (p == 1 && w == 0) cmd.insert(cmd.end(), {"python3", script});
        srv.run(cmd);
        srv.run({"select-layout", "-t", "=bench:" + std::to_string(w), "tiled"});
      }
    }
    for (const char* f :
         {"#{window_index}", "#{window_id}", "#{pane_index}", "#{pane_id}", "#{pane_active}",
          "#{pane_current_command}", "#{pane_tty}", "#{pane_dead}", "#{pane_left}", "#{pane_top}",
          "#{pane_width}", "#{pane_height}", "#{window_width}", "#{window_height}",
          "#{window_zoomed_flag}", "#{window_layout}", "#{window_name}"}) {
      if (!format.empty()) format += qv::mux::kSep;
      format += f;
    }
  }
};

Fixture& fixture() {
  static auto* f = new Fixture();  // the server is killed at exit by the atexit below
  static bool once = [] {
    std::atexit([] { delete &fixture(); });
    return true;
  }();
  (void)once;
  return *f;
}

void BM_DriverListPanes(benchmark::State& state) {
  auto& f = fixture();
  size_t rows = 0;
  for (auto _ : state) {
    auto r = f.driver.ListPanes(qv::mux::Background(), "bench");
    if (!r) state.SkipWithError("list-panes failed");
    rows = r ? r->size() : 0;
    benchmark::DoNotOptimize(r);
  }
  state.counters["panes"] = static_cast<double>(rows);
}
BENCHMARK(BM_DriverListPanes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareListPanes(benchmark::State& state) {
  auto& f = fixture();
  std::vector<std::string> argv = {"tmux"};
  for (const auto& a : f.srv.server()) argv.push_back(a);
  argv.insert(argv.end(), {"list-panes", "-s", "-t", "=bench:", "-F", f.format});
  for (auto _ : state) {
    base::RunOptions o;
    o.argv = argv;
    o.timeout = std::chrono::seconds(30);
    auto r = base::run(o);
    if (!r || !r->ok()) state.SkipWithError("list-panes failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BareListPanes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The driver's own share alone: parsing a captured listing (icons included).
void BM_ParsePaneRows(benchmark::State& state) {
  auto& f = fixture();
  std::vector<std::string> argv = {"tmux"};
  for (const auto& a : f.srv.server()) argv.push_back(a);
  argv.insert(argv.end(), {"list-panes", "-s", "-t", "=bench:", "-F", f.format});
  base::RunOptions o;
  o.argv = argv;
  o.timeout = std::chrono::seconds(30);
  auto r = base::run(o);
  if (!r || !r->ok()) state.SkipWithError("list-panes failed");
  for (auto _ : state) benchmark::DoNotOptimize(qv::mux::parsePaneRows(r ? r->out : ""));
}
BENCHMARK(BM_ParsePaneRows)->Unit(benchmark::kMicrosecond);

// The same without the wrapper's pane: no /proc lookup.
void BM_ParsePaneRowsNoWrapper(benchmark::State& state) {
  auto& f = fixture();
  std::vector<std::string> argv = {"tmux"};
  for (const auto& a : f.srv.server()) argv.push_back(a);
  argv.insert(argv.end(), {"list-panes", "-s", "-t", "=bench:", "-F", f.format});
  base::RunOptions o;
  o.argv = argv;
  o.timeout = std::chrono::seconds(30);
  auto r = base::run(o);
  std::string out;
  for (const auto& line : qv::mux::lines(r ? r->out : ""))
    if (line.find("python") == std::string::npos) out += line + "\n";
  for (auto _ : state) benchmark::DoNotOptimize(qv::mux::parsePaneRows(out));
}
BENCHMARK(BM_ParsePaneRowsNoWrapper)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
