// Painting: fills that would change no pixel are left out, and what is
// painted stays exactly what painting every fill gives.
#include <gtest/gtest.h>

#include <QImage>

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
    column.child(box("framed")
                     .w(px(50))
                     .h(px(30))
                     .bg(c)
                     .border(1)
                     .border_color(border)
                     .child(box("framed-inside").size_full().bg(c)));
    column.child(box("other").w(px(40)).h(px(20)).bg(d));
    // Drawn over the other colour: it must be painted.
    column.child(box("over").absolute().left(px(20)).top(px(40)).w(px(30)).h(px(30)).bg(c));
    column.child(box("half").w(px(33.5f)).h(px(10.5f)).bg(c).child(box("half-in").w(px(20)).h(px(5)).bg(c)));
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
    root.child(box("clipped")
                   .w(px(30))
                   .h(px(30))
                   .overflow_hidden()
                   .bg(d)
                   .child(box("clipped-in").w(px(60)).h(px(60)).bg(c)));
    root.child(box("texts").flex_col().bg(c).child(text("one")).child(box("after").w(px(20)).h(px(8)).bg(c)));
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

}  // namespace
}  // namespace desktop::ui
