// One frame of `qv ui` at 200x60 over a busy machine (20 sessions, 200 agent
// panes, 60 load samples): building it and writing it. The frame goes out in
// one write; its bytes are reported per frame.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "qv/ui/app.h"
#include "qv/ui/draw.h"
#include "qv/ui/screen.h"
#include "qv/ui/views.h"

namespace {

using namespace qv::ui;

// Fills the snapshot with fixed values, so each run draws the same screen whatever the host is
// doing. Sessions, windows and panes are tied only by name and number: a pane's session must be
// one of "s0" to "s19" and its window one of 0 to 2.
void fill(App& app) {
  app.env = [](const char*) { return std::string(); };
  app.w = 200;
  app.h = 60;
  app.shared = "s0";
  Snap& s = app.snap;
  s.version = {"bench-host", "tmux", "box1", "1.0.0", "Debian GNU/Linux 12"};
  for (int i = 0; i < 20; ++i) {
    std::string name = "s" + std::to_string(i);
    s.sessions.push_back({name, 3, 1, 1'700'000'000, "0", "bash", 10});
    app.folded["s:box1/" + name] = false;  // every session open
    for (int w = 0; w < 3; ++w) {
      // The window id counts on across sessions so that none repeats: window 1 of s2 gets "@7".
      s.windows[name].push_back({w, "@" + std::to_string(i * 3 + w), "win" + std::to_string(w),
                                 w == 0, 4, "claude", "o/r"});
    }
    AgentSession a;
    a.name = name;
    // The three counts add up to 10, the panes each session gets below (200 over 20 sessions).
    a.working = 4;
    a.waiting = 3;
    a.idle = 3;
    s.agents.sessions.push_back(a);
  }
  static const char* states[] = {"working", "waiting", "idle", "error", "delegated"};
  for (int p = 0; p < 200; ++p) {
    AgentPane ap;
    ap.id = "%" + std::to_string(p);
    // Since 20 and 3 share no factor, a session's ten panes spread over all three of its windows.
    // Pane 47 lands in s7, window 2, as an idle claude.
    ap.session = "s" + std::to_string(p % 20);
    ap.window = p % 3;
    ap.windowName = "win";
    ap.agent = p % 2 ? "claude" : "codex";
    ap.state = states[p % 5];
    ap.since = 1'700'000'000'000;
    ap.title = "refactor the module number " + std::to_string(p);
    s.agents.panes.push_back(ap);
  }
  s.metrics.cpus = 16;
  s.metrics.memTotal = 64LL << 30;
  s.metrics.swapTotal = 8LL << 30;
  for (int i = 0; i < 60; ++i) {
    Sample x;
    x.cpu = i % 100;
    x.load1 = i / 10.0;
    // A sawtooth from 20 to 29 GiB, within the 64 GiB total; sample 37 gives 27 GiB. The LL makes
    // the shift 64-bit, as these sizes don't fit in an int.
    x.memUsed = (20LL + i % 10) << 30;
    x.swapUsed = 1LL << 30;
    x.qvRss = 300LL << 20;
    x.qvProcs = 12;
    x.qvCpu = 3;
    s.metrics.samples.push_back(x);
  }
  UsageAgent claude{
      "claude", "ok", "max", {{"5h", "", "", 300, 40, 0}, {"7d", "weekly", "", 10080, 77, 0}}, {}};
  s.usage.agents = {claude};
}

// The app is filled and given its view once, outside the timed loop, so an iteration covers only
// rendering, joining the bytes and the write.
void frame(benchmark::State& state, std::shared_ptr<View> (*make)()) {
  App app;
  fill(app);
  app.setRoot(make());
  // Writing here costs a real system call but no terminal's drawing time.
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  size_t bytes = 0, frames = 0;
  for (auto _ : state) {
    Lines lines = app.render();
    std::string out = frameBytes(lines);  // what Screen::draw hands to one write(2)
    ssize_t n = ::write(null, out.data(), out.size());
    benchmark::DoNotOptimize(n);
    bytes += out.size();
    ++frames;
  }
  ::close(null);
  state.counters["bytes/frame"] = static_cast<double>(bytes) / static_cast<double>(frames);
  // Set by hand, not counted: the loop above makes a single write call per frame.
  state.counters["writes/frame"] = 1;
}

void BM_NodesFrame(benchmark::State& s) {
  frame(s, makeNodesView);
}
void BM_AgentsFrame(benchmark::State& s) {
  frame(s, makeAgentsView);
}
void BM_TopFrame(benchmark::State& s) {
  frame(s, makeTopView);
}
BENCHMARK(BM_NodesFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AgentsFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TopFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
