// Deferred overlays: anchored content laid out after the rest of the
// window and drawn and hit above it, with a rem of its own.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::ui {
namespace {

using testing::show;

TEST(Deferred, AnchoredContentIsDrawnAndHitAboveEverythingWithItsOwnRem) {
  App app;
  Window* w = testing::open_window(app, {300, 200});
  ASSERT_NE(w, nullptr);
  int menu_clicks = 0, cover_clicks = 0, row_clicks = 0;
  bool open = true;
  show(app, *w, [&](Window&) -> AnyElement {
    Div menu = div();
    menu.id("menu")
        .w(rems(5))
        .h(rems(3))
        .bg(rgb(0xff0000))
        .on_click([&](const ClickEvent&, EventContext&) { ++menu_clicks; });
    Div anchor = div();
    anchor.id("anchor").w(px(40)).h(px(20)).bg(rgb(0x0000ff));
    if (open) anchor.child(deferred(std::move(menu)).offset({10, 20}).rem_size(10));
    return div()
        .id("root")
        .size_full()
        .bg(rgb(0x000000))
        .flex_col()
        .p(px(20))
        // A small clipped box around the anchor: the overlay leaves it.
        .child(div()
                   .id("clip")
                   .w(px(60))
                   .h(px(30))
                   .overflow_hidden()
                   .on_click([&](const ClickEvent&, EventContext&) { ++row_clicks; })
                   .child(std::move(anchor)))
        // Drawn after the anchor, over the place the menu goes.
        .child(div()
                   .id("cover")
                   .w(px(200))
                   .h(px(100))
                   .bg(rgb(0x00ff00))
                   .on_click([&](const ClickEvent&, EventContext&) { ++cover_clicks; }));
  });
  testing::Harness h(*w);
  testing::SavePngOnFailure guard(h, "deferred");
  h.draw();
  auto anchor = h.bounds_of("anchor");
  auto menu = h.bounds_of("menu");
  ASSERT_TRUE(anchor && menu);
  EXPECT_EQ(anchor->origin, (Point{20, 20}));
  // At the offset from the anchor, 5 by 3 of its own 10 px rems.
  EXPECT_EQ(*menu, (Bounds{{30, 40}, {50, 30}}));
  // The anchor's row keeps its size: the overlay takes no room.
  EXPECT_EQ(h.bounds_of("cover")->origin, (Point{20, 50}));
  QImage img;
  w->render_to(img);
  EXPECT_EQ(QColor(img.pixel(60, 65)), QColor(255, 0, 0)) << "over the later sibling";
  EXPECT_EQ(QColor(img.pixel(35, 45)), QColor(255, 0, 0)) << "not cut by the clip";
  EXPECT_EQ(QColor(img.pixel(150, 65)), QColor(0, 255, 0));
  // A press on the menu reaches the menu and bubbles through the anchor's
  // ancestors, not to what lies under it.
  h.click_at({60, 65});
  EXPECT_EQ(menu_clicks, 1);
  EXPECT_EQ(cover_clicks, 0);
  EXPECT_EQ(row_clicks, 0) << "the menu's click stops at the first element that takes it";
  h.click_at({150, 65});
  EXPECT_EQ(cover_clicks, 1);
  // Closed: nothing is drawn or hit there.
  open = false;
  w->invalidate();
  h.draw();
  EXPECT_FALSE(h.bounds_of("menu"));
  w->render_to(img);
  EXPECT_EQ(QColor(img.pixel(60, 65)), QColor(0, 255, 0));
}

TEST(Deferred, ContentStaysInsideTheWindowAndMayNest) {
  App app;
  Window* w = testing::open_window(app, {200, 100});
  ASSERT_NE(w, nullptr);
  show(app, *w, [&](Window&) -> AnyElement {
    Div inner = div();
    inner.id("inner").w(px(20)).h(px(20)).bg(rgb(0x00ff00));
    Div outer = div();
    outer.id("outer")
        .w(px(50))
        .h(px(50))
        .bg(rgb(0xff0000))
        .child(deferred(std::move(inner)).offset({5, 5}));
    return div().size_full().child(
        div().id("anchor").ml(px(180)).mt(px(80)).w(px(10)).h(px(10)).child(
            deferred(std::move(outer)).offset({0, 10})));
  });
  testing::Harness h(*w);
  h.draw();
  auto outer = h.bounds_of("outer");
  auto inner = h.bounds_of("inner");
  ASSERT_TRUE(outer && inner);
  // Pushed back inside the 200 by 100 window.
  EXPECT_EQ(*outer, (Bounds{{150, 50}, {50, 50}}));
  EXPECT_EQ(*inner, (Bounds{{155, 55}, {20, 20}}));
  QImage img;
  w->render_to(img);
  EXPECT_EQ(QColor(img.pixel(160, 60)), QColor(0, 255, 0));
  EXPECT_EQ(QColor(img.pixel(190, 90)), QColor(255, 0, 0));
}

}  // namespace
}  // namespace desktop::ui
