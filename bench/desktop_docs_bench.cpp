// The documents view at 1280 x 800 offscreen: a 1 MB document of about
// 20,000 lines (headings, lists of wiki links, callouts, code) opened and
// drawn in Reading mode; one keystroke in Source mode of it (the edit, the
// recording of the change, and a frame with the info column); and the side
// column of 2,000 documents in 100 open folders redrawn. Reports medians.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/testing/testing.h"
#include "bench/desktop_bench.h"
#include "bench/desktop_frames.h"
#include "desktop/docs/docs_view.h"
#include "desktop/settings/apply.h"

namespace {
using namespace desktop;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// About 1 MB in about 20,000 lines.
std::string big_document() {
  std::string t = "---\ntags: [bench]\nstatus: open\n---\n";
  int i = 0;
  while (t.size() < (1u << 20)) {
    t += "# Section " + std::to_string(i) + "\n\n";
    t += "Plain words of a paragraph about the plan and its review " + std::to_string(i) + ".\n\n";
    for (int k = 0; k < 4; ++k)
      t += "- item [[note " + std::to_string(i * 4 + k) + "]] with #tag" + std::to_string(k) + "\n";
    t += "\n> [!note]- A callout " + std::to_string(i) + "\n> folded body line\n\n";
    t += "```\ncode line one\ncode line two\n```\n\n";
    ++i;
  }
  return t;
}

docs::ClientProvider nowhere() {
  return [](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    co_return std::unexpected(base::Error("no share in the benchmark"));
  };
}

struct Frames : qvbench::FrameWindow {
  ui::Entity<docs::DocsView> view;

  bool open() {
    if (!FrameWindow::open({1280, 800})) return false;
    settings::install_settings(app, core::Settings{});
    view = docs::DocsView::make(*win, app, "bench", nowhere());
    win->set_root(view);
    frame();
    return true;
  }
  void load_big(docs::PaneMode mode) {
    view.update(app, [&](docs::DocsView& v, docs::DocsView::Cx& cx) {
      docs::Doc d;
      d.meta.id = "000000000000000000000001";
      d.meta.title = "Big";
      d.meta.version = 1;
      d.content = big_document();
      v.loaded_docs.insert_or_assign(d.meta.id, docs::LoadedDoc::of(d));
      v.doc_modes[d.meta.id] = mode;
      v.open_doc(1, d.meta.id, std::nullopt, cx);
    });
  }
};

void BM_BigDocumentOpenReading(benchmark::State& state) {
  base::testing::TempDir home;
  base::testing::ScopedEnv env("QUORVEL_HOME", home.path());
  std::vector<double> ms;
  for (auto _ : state) {
    Frames f;
    if (!f.open()) {
      state.SkipWithError("no window");
      return;
    }
    auto t0 = Clock::now();
    f.load_big(docs::PaneMode::Reading);
    f.frame();
    ms.push_back(ms_since(t0));
  }
  qvbench::report(state, ms);
}
BENCHMARK(BM_BigDocumentOpenReading)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_BigDocumentSourceKeystroke(benchmark::State& state) {
  base::testing::TempDir home;
  base::testing::ScopedEnv env("QUORVEL_HOME", home.path());
  Frames f;
  if (!f.open()) {
    state.SkipWithError("no window");
    return;
  }
  f.load_big(docs::PaneMode::Source);
  f.frame();
  auto editor = *f.view.read(f.app).panes.at(1).source_editor;
  f.frame();
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // The editor's change goes through the view's listener: set_doc_text.
    editor.update(f.app, [](ui::TextInput& in, ui::Context<ui::TextInput>& cx) {
      in.replace(std::nullopt, "x", cx);
    });
    f.frame();
    ms.push_back(ms_since(t0));
  }
  qvbench::report(state, ms);
}
BENCHMARK(BM_BigDocumentSourceKeystroke)->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_SideColumn2000Documents(benchmark::State& state) {
  base::testing::TempDir home;
  base::testing::ScopedEnv env("QUORVEL_HOME", home.path());
  Frames f;
  if (!f.open()) {
    state.SkipWithError("no window");
    return;
  }
  f.view.update(f.app, [&](docs::DocsView& v, docs::DocsView::Cx& cx) {
    v.docs_level = 5;
    v.folders = std::vector<std::string>{};
    for (int k = 0; k < 100; ++k) v.folders->push_back("folder " + std::to_string(k));
    for (int i = 0; i < 2000; ++i) {
      docs::DocMeta m;
      m.id = std::to_string(100000000 + i);
      m.title = "Document " + std::to_string(i);
      m.folder = "folder " + std::to_string(i % 100);
      m.path = m.folder + "/" + m.title;
      m.createdAt = i;
      v.listed_docs.push_back(std::move(m));
    }
    v.list_answered = true;
    v.notice.reset();
    cx.notify();
  });
  settings::update_settings(f.app, [](core::Settings& s) {
    for (int k = 0; k < 100; ++k) s.open_doc_folders.push_back("bench/folder " + std::to_string(k));
  });
  f.frame();
  std::vector<double> ms;
  for (auto _ : state) {
    f.view.update(f.app, [](docs::DocsView&, docs::DocsView::Cx& cx) { cx.notify(); });
    ms.push_back(f.frame());
  }
  qvbench::report(state, ms);
}
BENCHMARK(BM_SideColumn2000Documents)->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qvbench::run_offscreen(argc, argv);
}
