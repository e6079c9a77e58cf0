// Painting: fills that would change no pixel are left out, and what is
// painted stays exactly what painting every fill gives.
#include "desktop/ui/paint.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <functional>

#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::ui {
namespace {

using testing::show;

// Nested boxes of one colour, borders, boxes drawn over other colours,
// half pixels, faded and rounded boxes and text. The same tree again with a
// clear shadow on every box, so that something is drawn before each fill
// and none can be left out, must give the same picture.
TEST(Paint, FillsLeftOutChangeNoPixel) {
  const Hsla c = rgb(0x202124), d = rgb(0x3b82f6), border = rgb(0xe11d48);
  auto tree = [&](bool shadows) -> AnyElement {
    auto box = [&](std::string id) {
      Div b = div();
      b.id(std::move(id));
      if (shadows) b.shadow({rgba(0x00000000), {0, 0}, 0, 0});
      return b;
    };
    Div root = box("root");
    root.size_full().bg(c).p(px(10)).flex_row().gap(px(6)).text_color(rgb(0xdddddd));
    Div column = box("column");
    column.flex_col().gap(px(4)).w(px(80)).bg(c);
    column.child(box("framed").w(px(50)).h(px(30)).bg(c).border(1).border_color(border).child(
        box("framed-inside").size_full().bg(c)));
    column.child(box("other").w(px(40)).h(px(20)).bg(d));
    // Drawn over the other colour: it must be painted.
    column.child(box("over").absolute().left(px(20)).top(px(40)).w(px(30)).h(px(30)).bg(c));
    column.child(
        box("half").w(px(33.5f)).h(px(10.5f)).bg(c).child(box("half-in").w(px(20)).h(px(5)).bg(c)));
    // A rounded box is no known fill: the box of the outer colour drawn
    // over it must be painted.
    root.child(box("stack")
                   .w(px(24))
                   .h(px(24))
                   .bg(c)
                   .child(box("pill").w(px(20)).h(px(20)).rounded(4).bg(d))
                   .child(box("pill-cover").absolute().left(px(0)).top(px(0)).size_full().bg(c)));
    root.child(std::move(column));
    root.child(box("faded").w(px(30)).h(px(30)).bg(c).opacity(0.5f).child(
        box("faded-in").size_full().bg(c)));
    root.child(box("rounded").w(px(30)).h(px(30)).rounded(6).bg(c).child(
        box("rounded-in").size_full().bg(c).child(text("ab"))));
    root.child(box("clipped").w(px(30)).h(px(30)).overflow_hidden().bg(d).child(
        box("clipped-in").w(px(60)).h(px(60)).bg(c)));
    root.child(box("texts")
                   .flex_col()
                   .bg(c)
                   .child(text("one"))
                   .child(box("after").w(px(20)).h(px(8)).bg(c)));
    return root;
  };
  QImage pictures[2];
  std::optional<Bounds> stack;
  for (bool shadows : {false, true}) {
    App app;
    Window* w = testing::open_window(app, {320, 120});
    ASSERT_NE(w, nullptr);
    show(app, *w, [&](Window&) { return tree(shadows); });
    testing::Harness h(*w);
    h.draw();
    stack = h.bounds_of("stack");
    w->render_to(pictures[shadows]);
  }
  ASSERT_FALSE(pictures[0].isNull());
  EXPECT_TRUE(pictures[0] == pictures[1]);
  // The picture is the tree's: the border, the box drawn over the other
  // colour and the clipped child show.
  EXPECT_TRUE(testing::paints(pictures[0], {{40, 10}, {50, 1}}, border, 3));
  EXPECT_EQ(pictures[0].pixel(75, 55), pictures[0].pixel(5, 5));
  EXPECT_TRUE(testing::paints(pictures[0], {{40, 44}, {10, 10}}, d, 3));
  ASSERT_TRUE(stack);
  EXPECT_FALSE(testing::paints(pictures[0], *stack, d, 3));
}

// Boxes that other opaque boxes cover are filled only around them: the
// picture is what filling every box in turn, each inside its ancestors'
// clips, gives.
TEST(Paint, BoxesUnderOpaqueChildrenAreFilledAroundThem) {
  App app;
  Window* w = testing::open_window(app, {200, 100});
  ASSERT_NE(w, nullptr);
  show(app, *w, [&](Window&) -> AnyElement {
    return div()
        .id("root")
        .size_full()
        .bg(rgb(0x101010))
        .p(px(8))
        .flex_row()
        .gap(px(5))
        .child(div()
                   .id("pane")
                   .w(px(70))
                   .h(px(60))
                   .bg(rgb(0x303030))
                   .p(px(4))
                   .child(div().id("bar").w(px(50)).h(px(10)).bg(rgb(0x505050)))
                   .child(div().id("half").w(px(20.5f)).h(px(10)).bg(rgb(0x707070)))
                   .child(div().id("clear").w(px(20)).h(px(10)).bg(rgba(0x90909080)))
                   .child(div().id("round").w(px(20)).h(px(10)).rounded(3).bg(rgb(0xb0b0b0))))
        .child(div()
                   .id("clip")
                   .w(px(40))
                   .h(px(40))
                   .overflow_hidden()
                   .bg(rgb(0x2040a0))
                   .child(div().id("big").w(px(80)).h(px(80)).bg(rgb(0xa04020))))
        .child(
            div()
                .id("faded")
                .w(px(30))
                .h(px(30))
                .bg(rgb(0x208020))
                .child(div().id("faded-in").w(px(10)).h(px(10)).opacity(0.5f).bg(rgb(0xffffff))));
  });
  testing::Harness h(*w);
  h.draw();
  QImage shown;
  w->render_to(shown);
  // Every box in turn, each cut by the clips of the boxes around it.
  QImage expected(shown.size(), QImage::Format_ARGB32_Premultiplied);
  expected.fill(Qt::transparent);
  {
    QPainter p(&expected);
    PaintContext cx(p, w);
    std::function<void(Element&)> walk = [&](Element& e) {
      if (e.style.opacity < 1) cx.push_opacity(e.style.opacity);
      cx.paint_quad({e.bounds, e.style.background, {}, {}, e.style.corner_radii});
      bool clips = e.style.overflow_x != Overflow::Visible;
      if (clips) cx.push_clip(e.bounds);
      for (auto& c : e.children)
        if (c) walk(*c);
      if (clips) cx.pop_clip();
      if (e.style.opacity < 1) cx.pop_opacity();
    };
    walk(*w->root_element());
  }
  EXPECT_TRUE(shown == expected);
  EXPECT_TRUE(testing::paints(shown, *h.bounds_of("bar"), rgb(0x505050), 2));
  EXPECT_TRUE(testing::paints(shown, *h.bounds_of("clip"), rgb(0xa04020), 2));
}

}  // namespace
}  // namespace desktop::ui
