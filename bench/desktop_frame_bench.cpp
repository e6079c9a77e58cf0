// Frame time of a desktop window: layout and paint of a 10,000-row virtual
// list beside 200 styled elements at 1920 x 1080, offscreen. Reports the
// median and the 99th percentile of the frames, the median of their paint
// alone, and the yardstick for a loaded machine: a plain QPainter frame of
// the same boxes and text, timed in the same run, and the frames' ratio
// to it.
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
#include "desktop/ui/qt_convert.h"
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

// The laid-out tree as a plain program would hold it: the boxes and the
// texts on screen, in painting order.
struct PlainFrame {
  struct Box {
    QRectF rect;
    QColor fill, border, shadow;
    float border_width = 0, radius = 0;
  };
  struct Text {
    QPointF at;
    QString text;
    QColor color;
  };
  std::vector<Box> boxes;
  std::vector<Text> texts;

  void collect(const Element& e) {
    if (e.visible.empty()) return;
    Box b{qrect(e.bounds), {}, {}, {}, 0, e.style.corner_radii.top_left};
    if (e.style.background) b.fill = qcolor(*e.style.background);
    if (e.style.border_widths.top > 0 || e.style.border_widths.bottom > 0) {
      b.border = qcolor(e.style.border_color);
      b.border_width = std::max(e.style.border_widths.top, e.style.border_widths.bottom);
    }
    if (!e.style.shadows.empty()) b.shadow = qcolor(e.style.shadows.front().color);
    if (b.fill.isValid() || b.border.isValid()) boxes.push_back(b);
    if (auto* t = dynamic_cast<const TextElement*>(&e))
      texts.push_back({QPointF(e.bounds.left(), e.bounds.top() + 13), qstr(t->text()),
                       qcolor(e.text_style.color)});
    for (const auto& c : e.children)
      if (c) collect(*c);
  }

  void paint(QPainter& p, const QFont& font) const {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    for (const auto& b : boxes) {
      if (b.shadow.isValid()) {
        p.setBrush(b.shadow);
        p.drawRoundedRect(b.rect.translated(0, 1).adjusted(-2, -2, 2, 2), b.radius + 2,
                          b.radius + 2);
      }
      if (b.radius > 0) {
        p.setBrush(b.fill.isValid() ? QBrush(b.fill) : QBrush());
        if (b.border.isValid()) p.setPen(QPen(b.border, b.border_width));
        p.drawRoundedRect(b.rect, b.radius, b.radius);
        p.setPen(Qt::NoPen);
        continue;
      }
      if (b.fill.isValid()) p.fillRect(b.rect, b.fill);
      if (b.border.isValid())
        p.fillRect(
            QRectF(b.rect.left(), b.rect.bottom() - b.border_width, b.rect.width(), b.border_width),
            b.border);
    }
    p.setFont(font);
    for (const auto& t : texts) {
      p.setPen(t.color);
      p.drawText(t.at, t.text);
    }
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
  std::vector<double> ms, paint_ms, peer_ms;
  QFont font;
  font.setPixelSize(13);
  size_t kept_boxes = 0, kept_texts = 0, replayed = 0;
  for (auto _ : state) {
    // Each frame scrolls the list and re-renders the whole tree.
    board.update(app, [](Board& b, Context<Board>& cx) {
      b.scroll->offset.y = static_cast<float>((++b.frame * 37) % 200000);
      cx.notify();
    });
    auto t0 = std::chrono::steady_clock::now();
    win.draw();
    auto t1 = std::chrono::steady_clock::now();
    image.fill(Qt::transparent);
    {
      QPainter p(&image);
      PaintContext cx(p, &win);
      win.paint(cx);
      kept_boxes = cx.boxes_from_pictures();
      kept_texts = cx.texts_from_pictures();
      replayed = cx.replayed();
    }
    auto t2 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
    paint_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    // The peer, from the same tree, untimed while it is gathered.
    PlainFrame plain;
    plain.collect(*win.root_element());
    auto t3 = std::chrono::steady_clock::now();
    image.fill(Qt::transparent);
    {
      QPainter p(&image);
      plain.paint(p, font);
    }
    peer_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t3).count());
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  };
  double peer = median(peer_ms);
  state.counters["paint_median_ms"] = median(paint_ms);
  state.counters["peer_median_ms"] = peer;
  // Of the last frame: boxes and texts blended from pictures kept before,
  // and drawings copied from what they left over the same pixels before.
  state.counters["kept_boxes"] = static_cast<double>(kept_boxes);
  state.counters["kept_texts"] = static_cast<double>(kept_texts);
  state.counters["replayed"] = static_cast<double>(replayed);
  if (peer > 0) state.counters["ratio_to_peer"] = median(ms) / peer;
  qvbench::report(state, ms);
}
BENCHMARK(BM_FrameLayoutAndPaint)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return qvbench::run_offscreen(argc, argv);
}
