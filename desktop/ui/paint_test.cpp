// Painting: fills that would change no pixel are left out, and what is
// painted stays exactly what painting every fill gives.
#include "desktop/ui/paint.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <functional>
#include <random>

#include "desktop/ui/qt_convert.h"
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

// Rounded and shadowed boxes drawn again where they were are blended from
// pictures of their drawing calls: over any pixels under them, at any
// fraction of a pixel and far from the origin, the picture is the one
// drawing them gives.
TEST(Paint, BoxesFromKeptPicturesLeaveThePixelsOfDrawingThem) {
  const BoxShadow card_shadow{rgba(0x00000040), {0, 1}, 2, 0};
  struct Case {
    const char* what;
    Bounds bounds;
    Corners radii;
    std::optional<Hsla> bg;
    Edges border;
    Hsla border_color;
    std::vector<BoxShadow> shadows;
  };
  const Edges one{1, 1, 1, 1};
  std::vector<Case> cases = {
      {"card",
       {{8, 8.9f}, {704, 22.9f}},
       Corners::all(6),
       rgb(0x2b2d31),
       one,
       rgb(0x3a3d42),
       {card_shadow}},
      {"card far out",
       {{1003.37f, 211.61f}, {150.5f, 22.9f}},
       Corners::all(6),
       rgb(0x232428),
       one,
       rgb(0x3a3d42),
       {card_shadow}},
      {"dot", {{40.25f, 50.5f}, {8, 8}}, Corners::all(4), rgb(0x4ade80), {}, {}, {}},
      {"border only",
       {{60.5f, 70.75f}, {90, 30}},
       Corners::all(5),
       std::nullopt,
       one,
       rgb(0xe11d48),
       {}},
      {"clear fill, thick border",
       {{170.1f, 20.2f}, {60, 40}},
       Corners::all(8),
       rgba(0x3b82f680),
       {2.5f, 2.5f, 2.5f, 2.5f},
       rgb(0xfafafa),
       {}},
      {"corners of their own",
       {{250.3f, 40.7f}, {70, 50}},
       {2, 10, 0, 6},
       rgb(0x101418),
       one,
       rgb(0x9ca3af),
       {}},
      {"borders of their own",
       {{340.6f, 30.3f}, {60, 44}},
       Corners::all(7),
       rgb(0x6b21a8),
       {1, 3, 2, 0},
       rgb(0xf59e0b),
       {}},
      {"soft wide shadow",
       {{430.45f, 60.15f}, {120, 50}},
       Corners::all(10),
       rgb(0xffffff),
       {},
       {},
       {{rgba(0x00000066), {2, 4}, 9, 1.5f}, {rgba(0x1d4ed833), {0, 0}, 2, 0}}},
      {"pill",
       {{580.8f, 100.33f}, {64, 18}},
       Corners::all(40),
       rgb(0x15803d),
       one,
       rgb(0x052e16),
       {card_shadow}},
      {"shadow, no fill",
       {{700.2f, 150.6f}, {40, 30}},
       Corners::all(3),
       std::nullopt,
       {},
       {},
       {card_shadow}},
  };
  // Noise of every kind under the boxes, opaque and not.
  QImage ground(1200, 280, QImage::Format_ARGB32_Premultiplied);
  std::mt19937 rng(7);
  for (int y = 0; y < ground.height(); ++y)
    for (int x = 0; x < ground.width(); ++x) {
      unsigned a = rng() % 4 == 0 ? rng() % 256 : 255;
      auto ch = [&] { return a ? rng() % (a + 1) : 0u; };
      unsigned r = ch(), g = ch(), b = ch();
      ground.setPixel(x, y, (a << 24) | (r << 16) | (g << 8) | b);
    }
  // A second ground: the same boxes over other pixels.
  QImage other = ground.mirrored(true, false);
  // The window's picture holds alpha or not.
  for (auto format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32}) {
    SCOPED_TRACE(format);
    struct Count {
      size_t from_pictures = 0, replayed = 0;
    };
    auto paint = [&](const QImage& under, bool plain, Count* count) {
      QImage img = under.convertToFormat(format);
      QPainter p(&img);
      PaintContext cx(p, nullptr);
      for (const auto& c : cases) {
        Quad q{c.bounds, c.bg, c.border, c.border_color, c.radii};
        if (plain) {
          // The plain road: each shadow, then the quad.
          for (const auto& s : c.shadows)
            cx.paint_shadow(q.bounds, q.corner_radii, s.color, s.offset, s.blur, s.spread);
          cx.paint_quad(q);
        } else {
          cx.paint_box(q, c.shadows);
        }
      }
      if (count) *count = {cx.boxes_from_pictures(), cx.replayed()};
      p.end();
      return img;
    };
    const size_t n = cases.size();
    struct Pass {
      const QImage* under;
      size_t from_pictures, replayed;
    } passes[] = {
        {&ground, 0, 0},  // first seen: drawn
        {&ground, 0, 0},  // seen again: drawn, what it left kept
        {&ground, 0, n},  // over the same pixels: what it left
        // Over other pixels: from pictures of its calls (but the one that
        // is nothing but a hairline), made now and kept.
        {&other, n - 1, 0},
        {&other, 0, n},
        {&ground, n - 1, 0},
        {&ground, 0, n},
    };
    for (size_t i = 0; i < std::size(passes); ++i) {
      const auto& pass = passes[i];
      Count count;
      QImage shown = paint(*pass.under, false, &count);
      QImage want = paint(*pass.under, true, nullptr);
      EXPECT_EQ(count.from_pictures, pass.from_pictures) << "pass " << i;
      EXPECT_EQ(count.replayed, pass.replayed) << "pass " << i;
      EXPECT_FALSE(want == pass.under->convertToFormat(format));
      for (const auto& c : cases) {
        QRect r =
            qrect(c.bounds).toAlignedRect().adjusted(-12, -12, 14, 14).intersected(want.rect());
        EXPECT_TRUE(shown.copy(r) == want.copy(r)) << c.what << ", pass " << i;
      }
      EXPECT_TRUE(shown == want) << "pass " << i;
    }
  }

  // Cut by a clip, faded, or moved by a fraction of a pixel: drawn anew.
  QImage img = ground.copy();
  QPainter p(&img);
  PaintContext cx(p, nullptr);
  const Case& card = cases[0];
  Quad q{card.bounds, card.bg, card.border, card.border_color, card.radii};
  cx.push_clip({{0, 0}, {300, 100}});
  cx.paint_box(q, card.shadows);
  cx.pop_clip();
  cx.push_opacity(0.5f);
  cx.paint_box(q, card.shadows);
  cx.pop_opacity();
  Quad moved = q;
  moved.bounds.origin.y += 0.25f;
  cx.paint_box(moved, card.shadows);
  EXPECT_EQ(cx.boxes_from_pictures(), 0u);
  EXPECT_EQ(cx.replayed(), 0u);
}

TEST(Paint, ReplayedBoxesKeepToThePaintersClip) {
  const Quad q{
      {{8.3f, 9.6f}, {500, 22.9f}}, rgb(0x2b2d31), {1, 1, 1, 1}, rgb(0x3a3d42), Corners::all(6)};
  const std::vector<BoxShadow> shadows{{rgba(0x00000040), {0, 1}, 2, 0}};
  QImage ground(560, 60, QImage::Format_ARGB32_Premultiplied);
  ground.fill(qRgb(0x20, 0x30, 0x40));
  // No clip, the context's own holding the box, and one set on the painter
  // behind the context's back that cuts it.
  enum class Clip { None, Own, Painter };
  auto paint = [&](bool plain, Clip clip, size_t* replayed) {
    QImage img = ground.copy();
    QPainter p(&img);
    PaintContext cx(p, nullptr);
    if (clip == Clip::Own) cx.push_clip({{0, 0}, {560, 60}});
    if (clip == Clip::Painter) cx.painter().setClipRect(QRectF(0, 0, 200, 60));
    if (plain) {
      for (const auto& s : shadows)
        cx.paint_shadow(q.bounds, q.corner_radii, s.color, s.offset, s.blur, s.spread);
      cx.paint_quad(q);
    } else {
      cx.paint_box(q, shadows);
    }
    if (replayed) *replayed = cx.replayed();
    p.end();
    return img;
  };
  for (Clip clip : {Clip::None, Clip::Own, Clip::Painter}) {
    SCOPED_TRACE(static_cast<int>(clip));
    // Seen, then kept, unclipped; then copied from what it left.
    paint(false, Clip::None, nullptr);
    paint(false, Clip::None, nullptr);
    size_t replayed = 0;
    QImage shown = paint(false, clip, &replayed);
    EXPECT_EQ(replayed, 1u);
    QImage want = paint(true, clip, nullptr);
    EXPECT_FALSE(want == ground);
    EXPECT_TRUE(shown == want);
  }
}

TEST(Paint, AFrameOfManyDrawingsIsCopiedWholeFromItsThirdShowing) {
  // More rounded boxes than a list scrolled by shows anew each frame.
  constexpr int kCols = 40, kRows = 30;
  QImage ground(kCols * 12, kRows * 12, QImage::Format_ARGB32_Premultiplied);
  ground.fill(qRgb(0x18, 0x19, 0x1b));
  auto paint = [&] {
    QImage img = ground.copy();
    QPainter p(&img);
    PaintContext cx(p, nullptr);
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kCols; ++x)
        cx.paint_box(
            {{{x * 12.f + 1.5f, y * 12.f + 1.5f}, {9, 9}}, rgb(0x4ade80), {}, {}, Corners::all(4)},
            {});
    return cx.replayed();
  };
  EXPECT_EQ(paint(), 0u);  // seen
  EXPECT_EQ(paint(), 0u);  // kept
  EXPECT_EQ(paint(), size_t{kCols * kRows});
}

TEST(Paint, DrawingsOfAWindowPaintedEveryFewFramesAreKeptBetween) {
  // Other windows paint in between, each showing new drawings (a list
  // scrolled on every frame), and their old ones are dropped as they go.
  QImage ground(200, 40, QImage::Format_ARGB32_Premultiplied);
  ground.fill(qRgb(0x18, 0x19, 0x1b));
  auto paint = [&](float x) {
    QImage img = ground.copy();
    QPainter p(&img);
    PaintContext cx(p, nullptr);
    cx.paint_box({{{x, 10.5f}, {30, 9}}, rgb(0x2b2d31), {}, {}, Corners::all(4)}, {});
    return cx.replayed();
  };
  paint(1.5f);
  paint(1.5f);
  for (int round = 0; round < 20; ++round) {
    for (int other = 0; other < 5; ++other)
      paint(100.25f + static_cast<float>(round * 5 + other) / 64);
    EXPECT_EQ(paint(1.5f), 1u) << "round " << round;
  }
}

}  // namespace
}  // namespace desktop::ui
