// A frame of 300 rows, each drawing a command's icon and an operating
// system's icon through the app's one asset source, with the row's texts,
// offscreen at 1920 x 1080. The icons differ from row to row (60 commands,
// 8 systems), so the pictures kept serve every frame after the first. The
// same rows without icons are measured beside them. Reports the median and
// the 99th percentile; the target is a median under 8 ms.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <chrono>
#include <string>
#include <vector>

#include "bench/desktop_bench.h"
#include "desktop/sidebar/elements.h"
#include "desktop/theme/icons.h"
#include "desktop/ui/app.h"
#include "desktop/ui/paint.h"
#include "desktop/ui/window.h"

namespace {
using namespace desktop;
using namespace desktop::ui;

struct Rows {
  std::vector<std::string> commands;
  bool icons = true;
  int frame = 0;
  AnyElement render(Window&, Context<Rows>&) {
    static const char* const systems[] = {"ubuntu", "debian",  "fedora", "arch",
                                          "macos",  "windows", "alpine", "wsl"};
    Div list = div();
    list.id("rows").flex_col().w(px(480)).overflow_hidden().bg(rgb(0x18191b));
    for (int i = 0; i < 300; ++i) {
      const std::string& cmd = commands[size_t(i + frame) % commands.size()];
      Hsla tint = i % 3 ? rgb(0x8c9099) : rgb(0x5b9cf5);
      Div row = div();
      row.id("row-" + std::to_string(i)).flex_row().items_center().gap(px(6)).h(px(22)).px_(px(8));
      if (icons)
        row.child(sidebar::os_icon_element(systems[i % 8], tint))
            .child(sidebar::command_icon(cmd, 14, tint));
      else
        row.child(div().w(px(14)).h(px(14))).child(div().w(px(14)).h(px(14)));
      list.child(std::move(row)
                     .child(text(cmd))
                     .child(div().flex_1())
                     .child(text("window " + std::to_string(i))));
    }
    return div()
        .id("root")
        .size_full()
        .flex_row()
        .bg(rgb(0x1e1f22))
        .text_color(rgb(0xdfe1e5))
        .text_size(px(13))
        .child(std::move(list));
  }
};

void frame_of_rows(benchmark::State& state, bool icons) {
  App app;
  theme::install_icon_assets(app);
  WindowOptions o;
  o.bounds = {{0, 0}, {1920, 1080}};
  auto w = Window::open(app, o);
  if (!w) {
    state.SkipWithError(w.error().text().c_str());
    return;
  }
  Window& win = **w;
  win.resize({1920, 1080});
  Rows rows;
  rows.icons = icons;
  for (const auto& [name, path] : theme::command_icons()) {
    rows.commands.push_back(name);
    if (rows.commands.size() == 60) break;
  }
  if (rows.commands.empty()) {
    state.SkipWithError("no command icons");
    return;
  }
  auto root = app.make_value(std::move(rows));
  win.set_root(root);
  QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> ms;
  for (auto _ : state) {
    // Each frame moves every row to another command and builds the tree anew.
    root.update(app, [](Rows& r, Context<Rows>& cx) {
      ++r.frame;
      cx.notify();
    });
    auto t0 = std::chrono::steady_clock::now();
    win.draw();
    image.fill(Qt::transparent);
    {
      QPainter p(&image);
      PaintContext cx(p, &win);
      win.paint(cx);
    }
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  qvbench::report(state, ms);
}
void BM_IconRowsFrame(benchmark::State& state) {
  frame_of_rows(state, true);
}
// The same rows with empty boxes where the icons go: what the icons add.
void BM_TextRowsFrame(benchmark::State& state) {
  frame_of_rows(state, false);
}
BENCHMARK(BM_IconRowsFrame)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextRowsFrame)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qvbench::run_offscreen(argc, argv);
}
