// A keystroke in the Settings page's search box: the page re-rendered, laid
// out and painted whole, with 16 custom themes as tiles and the preview, at
// 1200 x 800 offscreen. Reports the median and the 99th percentile.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <vector>

#include "base/testing/testing.h"
#include "bench/desktop_bench.h"
#include "desktop/settings/apply.h"
#include "desktop/settings/settings_view.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/paint.h"
#include "desktop/ui/window.h"

namespace {
using namespace desktop;

records::Json theme_json(int n) {
  records::Json t = {{"id", "custom-bench" + std::to_string(n)},
                     {"name", "Bench theme " + std::to_string(n)}};
  for (int i = 0; i < 16; ++i)
    t["Ansi " + std::to_string(i) + " Color"] = i % 2 ? "#a03030" : "#30a040";
  t["Background Color"] = "#101418";
  t["Foreground Color"] = "#e0e0e0";
  return t;
}

void BM_SearchKeystroke(benchmark::State& state) {
  base::testing::TempDir home;
  base::testing::ScopedEnv env("QUORVEL_HOME", home.path());
  ui::App app;
  ui::kit::init(app);
  core::Settings s = core::default_settings();
  for (int i = 0; i < 16; ++i) s.themes.push_back(theme_json(i));
  app.update([&](ui::App& a) { settings::install_settings(a, s); });
  ui::WindowOptions o;
  o.bounds = {{0, 0}, {1200, 800}};
  auto w = ui::Window::open(app, o);
  if (!w) {
    state.SkipWithError(w.error().text().c_str());
    return;
  }
  ui::Window& win = **w;
  win.resize({1200, 800});
  auto page = settings::SettingsView::make(win, app);
  win.set_root(page);
  win.draw();
  QImage image(1200, 800, QImage::Format_ARGB32_Premultiplied);
  auto input = page.read(app).search_input();
  std::vector<double> ms;
  int n = 0;
  for (auto _ : state) {
    // A space typed or taken away: the search stays empty, so every row,
    // tile and the preview are drawn again.
    input.update(app, [&](ui::TextInput& t, ui::Context<ui::TextInput>& cx) {
      t.set_text(++n % 2 ? " " : "", cx);
    });
    auto t0 = std::chrono::steady_clock::now();
    win.draw();
    image.fill(Qt::transparent);
    {
      QPainter p(&image);
      ui::PaintContext cx(p, &win);
      win.paint(cx);
    }
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  qvbench::report(state, ms);
}
BENCHMARK(BM_SearchKeystroke)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qvbench::run_offscreen(argc, argv);
}
