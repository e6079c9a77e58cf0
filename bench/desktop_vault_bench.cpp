// The native vault on a generated vault of 10,000 notes of about 2 KB in
// 200 folders, with links and tags, plus one note of 1 MB: the first rescan,
// an unchanged rescan (the 2 s watch tick, on the UI thread), a two-word
// search with a tag (it runs per keystroke), the link graph, and the view's
// frames on the 1 MB note (read mode, then an editor keystroke) at
// 1200 x 800 offscreen, and the view at rest (its CPU over 10 s, in CPU-s a
// minute) and how soon a note written outside shows in it. Reports medians,
// the 99th percentile and the worst.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "base/testing/testing.h"
#include "bench/desktop_bench.h"
#include "bench/desktop_frames.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/paint.h"
#include "desktop/ui/window.h"
#include "desktop/vault/graph_layout.h"
#include "desktop/vault/store/index.h"
#include "desktop/vault/store/links.h"
#include "desktop/vault/store/search.h"
#include "desktop/vault/vault_view.h"

namespace {
using namespace desktop;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void report(benchmark::State& state, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return;
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p99_ms"] = ms[(ms.size() - 1) * 99 / 100];
  state.counters["max_ms"] = ms.back();
}

const char* kWords[] = {"alpha",  "beta",    "gamma",  "delta",   "budget", "plan",
                        "review", "meeting", "design", "release", "notes",  "agent",
                        "share",  "vault",   "window", "search"};

// A note of about 2 KB: a heading, paragraphs, a list, links and tags.
std::string note_text(std::mt19937& rng, int i, int notes) {
  std::uniform_int_distribution<int> word(0, 15), other(0, notes - 1), tag(0, 49);
  std::string t = "---\ntags: [proj/t" + std::to_string(tag(rng)) + "]\n---\n# Note " +
                  std::to_string(i) + "\n\n";
  while (t.size() < 1900) {
    for (int k = 0; k < 12; ++k) t += std::string(kWords[word(rng)]) + " ";
    t += "see [[n" + std::to_string(other(rng)) + "]] #t" + std::to_string(tag(rng)) + "\n";
    t += "- item **" + std::string(kWords[word(rng)]) + "** and `code`\n\n";
  }
  return t;
}

struct GeneratedVault {
  base::testing::TempDir tmp;
  std::string root = tmp / "vault";
  GeneratedVault() {
    std::mt19937 rng(7);
    const int notes = 10'000, folders = 200;
    for (int f = 0; f < folders; ++f)
      fs::create_directories(fs::path(root) / ("f" + std::to_string(f)));
    for (int i = 0; i < notes; ++i) {
      std::ofstream(fs::path(root) / ("f" + std::to_string(i % folders)) /
                    ("n" + std::to_string(i) + ".md"))
          << note_text(rng, i, notes);
    }
    std::string big;
    int i = 0;
    while (big.size() < (1u << 20)) big += note_text(rng, i++, notes);
    std::ofstream(fs::path(root) / "Big.md") << big;
    // A vault unchanged for a while, as the watch tick mostly finds it:
    // folders changed in the last seconds are listed again.
    std::this_thread::sleep_for(std::chrono::seconds(vault::kFolderSettleSeconds + 1));
  }
};

GeneratedVault& generated() {
  static GeneratedVault g;
  return g;
}

void BM_FirstRescan(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    vault::Vault v(generated().root);
    auto t0 = Clock::now();
    auto r = vault::rescan(v);
    ms.push_back(ms_since(t0));
    if (!r || v.notes.size() != 10'001) state.SkipWithError("rescan failed");
  }
  report(state, ms);
}
BENCHMARK(BM_FirstRescan)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_UnchangedRescan(benchmark::State& state) {
  vault::Vault v(generated().root);
  (void)vault::rescan(v);
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto r = vault::rescan(v);
    ms.push_back(ms_since(t0));
    if (!r || *r || v.last_reads != 0) state.SkipWithError("an unchanged rescan read a file");
  }
  state.counters["folders_listed"] = static_cast<double>(v.last_listed);
  report(state, ms);
}
BENCHMARK(BM_UnchangedRescan)->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_SearchTwoWordsAndATag(benchmark::State& state) {
  vault::Vault v(generated().root);
  (void)vault::rescan(v);
  std::vector<double> ms;
  size_t hits = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    hits = vault::search_notes(v, "budget review tag:proj/t7").size();
    ms.push_back(ms_since(t0));
  }
  state.counters["hits"] = static_cast<double>(hits);
  report(state, ms);
}
BENCHMARK(BM_SearchTwoWordsAndATag)->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_SearchTwoWords(benchmark::State& state) {
  vault::Vault v(generated().root);
  (void)vault::rescan(v);
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(vault::search_notes(v, "budget review"));
    ms.push_back(ms_since(t0));
  }
  report(state, ms);
}
BENCHMARK(BM_SearchTwoWords)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_LinkGraph(benchmark::State& state) {
  vault::Vault v(generated().root);
  (void)vault::rescan(v);
  std::vector<double> ms;
  size_t edges = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    edges = vault::link_graph(v).edges.size();
    ms.push_back(ms_since(t0));
  }
  state.counters["edges"] = static_cast<double>(edges);
  report(state, ms);
}
BENCHMARK(BM_LinkGraph)->Iterations(3)->Unit(benchmark::kMillisecond);

// The graph tab's layout (off the UI thread) for the first N notes and the
// links among them.
void BM_GraphLayout(benchmark::State& state) {
  vault::Vault v(generated().root);
  (void)vault::rescan(v);
  vault::LinkGraph g = vault::link_graph(v);
  size_t n = static_cast<size_t>(state.range(0));
  std::vector<std::string> nodes(g.nodes.begin(), g.nodes.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<std::pair<size_t, size_t>> edges;
  for (auto e : g.edges) {
    if (e.first < n && e.second < n) edges.push_back(e);
  }
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(vault::layout_vault_graph(nodes, edges, 1));
    ms.push_back(ms_since(t0));
  }
  state.counters["edges"] = static_cast<double>(edges.size());
  report(state, ms);
}
BENCHMARK(BM_GraphLayout)->Arg(2000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

// A home of its own for the recent vaults' file, there until the window
// and its program are gone.
struct Homed {
  base::testing::TempDir home;
  base::testing::ScopedEnv env{"QUORVEL_HOME", home.path()};
};

struct Frames : Homed, qvbench::FrameWindow {
  ui::Entity<vault::VaultView> view;

  bool open() {
    if (!FrameWindow::open({1200, 800})) return false;
    view = vault::VaultView::make(*win, app, generated().root);
    win->set_root(view);
    frame();
    return true;
  }
};

void BM_BigNoteReadFrames(benchmark::State& state) {
  Frames f;
  if (!f.open()) {
    state.SkipWithError("no window");
    return;
  }
  f.view.update(f.app, [](vault::VaultView& v, vault::VaultView::Cx& cx) {
    v.open_note("Big.md", true, cx);
  });
  state.counters["first_frame_ms"] = f.frame();
  std::vector<double> ms;
  for (auto _ : state) {
    f.view.update(f.app, [](vault::VaultView&, vault::VaultView::Cx& cx) { cx.notify(); });
    ms.push_back(f.frame());
  }
  report(state, ms);
}
BENCHMARK(BM_BigNoteReadFrames)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_BigNoteEditorKeystroke(benchmark::State& state) {
  Frames f;
  if (!f.open()) {
    state.SkipWithError("no window");
    return;
  }
  f.view.update(f.app, [](vault::VaultView& v, vault::VaultView::Cx& cx) {
    v.open_note("Big.md", true, cx);
    v.toggle_mode(cx);
  });
  f.frame();
  auto editor = *f.view.read(f.app).active_tab()->editor;
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    editor.update(f.app, [](ui::TextInput& in, ui::Context<ui::TextInput>& cx) {
      in.replace(std::nullopt, "x", cx);
    });
    f.frame();
    ms.push_back(ms_since(t0));
  }
  report(state, ms);
}
BENCHMARK(BM_BigNoteEditorKeystroke)->Iterations(30)->Unit(benchmark::kMillisecond);

double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The event loop run for `d`, waiting as the program does.
void run_loop(std::chrono::milliseconds d) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(d.count()), &loop, &QEventLoop::quit);
  loop.exec();
}

void BM_ViewAtRest(benchmark::State& state) {
  Frames f;
  if (!f.open()) {
    state.SkipWithError("no window");
    return;
  }
  run_loop(std::chrono::seconds(1));
  double per_minute = 0, shown_ms = 0;
  int k = 0;
  for (auto _ : state) {
    double t0 = cpu_seconds();
    run_loop(std::chrono::seconds(10));
    per_minute = (cpu_seconds() - t0) * 6;
    // A note written outside, then the loop until the view holds it.
    std::string rel = "f3/outside " + std::to_string(k++) + ".md";
    auto w0 = Clock::now();
    std::ofstream(fs::path(generated().root) / rel) << "# Outside\n";
    while (!f.view.read(f.app).vault()->notes.contains(rel) && ms_since(w0) < 5000)
      run_loop(std::chrono::milliseconds(5));
    shown_ms = ms_since(w0);
    fs::remove(fs::path(generated().root) / rel);
    run_loop(std::chrono::seconds(3));
  }
  state.counters["cpu_s_per_minute"] = per_minute;
  state.counters["change_shown_ms"] = shown_ms;
}
BENCHMARK(BM_ViewAtRest)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return qvbench::run_offscreen(argc, argv);
}
