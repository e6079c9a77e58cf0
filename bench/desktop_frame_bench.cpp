// Frame time of a desktop window: layout and paint of a 10,000-row virtual
// list beside 200 styled elements at 1920 x 1080, offscreen. Reports the
// median and the 99th percentile of the frames.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/desktop_bench.h"
#include "desktop/ui/app.h"
#include "desktop/ui/paint.h"
#include "desktop/ui/uniform_list.h"
#include "desktop/ui/window.h"

namespace {
using namespace desktop::ui;

struct Board {
  ScrollHandle scroll = make_scroll_handle();
  int frame = 0;
  AnyElement render(Window&, Context<Board>&) {
    Div side = div();
    side.id("cards").w(px(720)).flex_col().gap(px(4)).p(px(8)).overflow_hidden().bg(rgb(0x18191b));
    for (int i = 0; i < 200; ++i) {
      side.child(
          div()
              .id("card-" + std::to_string(i))
              .flex_row()
              .items_center()
              .gap(px(6))
              .px_(px(8))
              .py(px(2))
              .rounded(6)
              .border(1)
              .border_color(rgb(0x3a3d42))
              .bg(i % 2 ? rgb(0x2b2d31) : rgb(0x232428))
              .shadow({rgba(0x00000040), {0, 1}, 2, 0})
              .child(div().w(px(8)).h(px(8)).rounded(4).bg(rgb(0x4ade80)))
              .child(text("card " + std::to_string(i) + " \u2014 agent working"))
              .child(div().flex_1())
              .child(
                  div().text_color(rgb(0x8c9099)).child(text(std::to_string(i * 7 % 60) + "s"))));
    }
    return div()
        .id("root")
        .size_full()
        .flex_row()
        .bg(rgb(0x1e1f22))
        .text_color(rgb(0xdfe1e5))
        .text_size(px(13))
        .child(std::move(side))
        .child(
            uniform_list("rows", 10000,
                         [](size_t first, size_t last) {
                           std::vector<AnyElement> rows;
                           for (size_t r = first; r < last; ++r)
                             rows.push_back(
                                 div()
                                     .flex_row()
                                     .px_(px(8))
                                     .items_center()
                                     .gap(px(8))
                                     .border_b(1)
                                     .border_color(rgb(0x2b2d31))
                                     .child(text("row " + std::to_string(r)))
                                     .child(div()
                                                .text_color(rgb(0x5b9cf5))
                                                .child(text("session-" + std::to_string(r % 97)))));
                           return rows;
                         })
                .item_height(22)
                .track_scroll(scroll)
                .flex_grow());
  }
};

void BM_FrameLayoutAndPaint(benchmark::State& state) {
  App app;
  WindowOptions o;
  o.bounds = {{0, 0}, {1920, 1080}};
  auto w = Window::open(app, o);
  if (!w) {
    state.SkipWithError(w.error().text().c_str());
    return;
  }
  Window& win = **w;
  win.resize({1920, 1080});
  auto board = app.make_value(Board{});
  win.set_root(board);
  QImage image(1920, 1080, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> ms;
  for (auto _ : state) {
    // Each frame scrolls the list and re-renders the whole tree.
    board.update(app, [](Board& b, Context<Board>& cx) {
      b.scroll->offset.y = static_cast<float>((++b.frame * 37) % 200000);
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
BENCHMARK(BM_FrameLayoutAndPaint)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qvbench::run_offscreen(argc, argv);
}
