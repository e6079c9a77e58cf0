// The window's parts that views build on: invisible elements, typed drag
// moves, should-close hooks, display UUIDs, the kit's title bar and
// elements that repaint on their own.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::ui {
namespace {

Window* open_window(App& app, Size size = {400, 300}) {
  return testing::open_window(app, size);
}

// A strip of three items whose middle one is hidden but keeps its width.
struct Strip {
  BoundsHandle bounds = std::make_shared<BoundsRecord>();
  int* clicks;
  AnyElement render(Window&, Context<Strip>&) {
    int* c = clicks;
    auto item = [c](std::string id, bool hidden) {
      Div d = div();
      d.id(std::move(id))
          .w(px(100))
          .h(px(30))
          .bg(rgb(0x00ff00))
          .invisible(hidden)
          .on_click([c](const ClickEvent&, EventContext&) { ++*c; })
          .child(div().id("inside").size_full().bg(rgb(0x0000ff)));
      return d;
    };
    return div()
        .id("root")
        .size_full()
        .bg(rgb(0x000000))
        .child(div()
                   .id("strip")
                   .flex_row()
                   .track_bounds(bounds)
                   .child(item("a", false))
                   .child(item("b", true))
                   .child(item("c", false)));
  }
};

TEST(WindowParts, InvisibleElementsKeepTheirPlaceButAreNeitherPaintedNorHit) {
  App app;
  Window* w = open_window(app);
  ASSERT_NE(w, nullptr);
  int clicks = 0;
  auto view = app.make_value(Strip{std::make_shared<BoundsRecord>(), &clicks});
  w->set_root(view);
  testing::Harness h(*w);
  h.draw();
  const auto& rec = *view.read(app).bounds;
  ASSERT_EQ(rec.children.size(), 3u);
  EXPECT_FLOAT_EQ(rec.children[1].origin.x, 100) << "the hidden item is laid out";
  EXPECT_FLOAT_EQ(rec.children[1].size.width, 100);
  EXPECT_FLOAT_EQ(rec.children[2].origin.x, 200) << "the next item stays behind it";
  EXPECT_TRUE(h.bounds_of("a"));
  EXPECT_FALSE(h.bounds_of("b")) << "an invisible element is not found";
  // Neither it nor its child is hit: a press there reaches the strip.
  auto path = w->hit_path({150, 15});
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.back()->id, "strip");
  h.click_at({150, 15});
  EXPECT_EQ(clicks, 0);
  h.click_at({250, 15});
  EXPECT_EQ(clicks, 1);
  // Nor painted: the root's black shows where the hidden item stands.
  QImage img;
  w->render_to(img);
  EXPECT_EQ(img.pixelColor(150, 15), QColor(0, 0, 0));
  EXPECT_EQ(img.pixelColor(50, 15), QColor(0, 0, 255));
}

struct TabPayload {
  int tab = 0;
};
struct OtherPayload {};

// A source that drags a tab, a drop bar that follows the drag, and a
// bystander listening for another payload type.
struct DragBoard {
  struct Seen {
    int tab = -1;
    Point at;
    bool over = false;
    bool ended = false;
  };
  std::vector<Seen>* seen;
  int* other_calls;
  AnyElement render(Window&, Context<DragBoard>&) {
    auto* s = seen;
    int* o = other_calls;
    return div()
        .id("root")
        .size_full()
        .flex_row()
        .child(div().id("source").w(px(100)).h(px(100)).on_drag(TabPayload{7}, nullptr))
        .child(
            div()
                .id("bar")
                .w(px(100))
                .h(px(100))
                .on_drag_move<TabPayload>([s](const DragMoveEvent<TabPayload>& e, EventContext&) {
                  s->push_back({e.payload.tab, e.position, e.over, e.ended});
                })
                .on_drag_move<OtherPayload>(
                    [o](const DragMoveEvent<OtherPayload>&, EventContext&) { ++*o; }))
        .child(div().id("far").w(px(100)).h(px(100)));
  }
};

TEST(WindowParts, TypedDragMovesReachTheirListenersWithPayloadPositionAndOver) {
  App app;
  Window* w = open_window(app);
  ASSERT_NE(w, nullptr);
  std::vector<DragBoard::Seen> seen;
  int other = 0;
  auto view = app.make_value(DragBoard{&seen, &other});
  w->set_root(view);
  testing::Harness h(*w);
  h.draw();
  // No drag under way: plain moves tell nobody.
  h.move_to({150, 50});
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(w->active_drag<TabPayload>(), nullptr);

  w->dispatch_mouse_move({{50, 50}, false, {}});
  w->dispatch_mouse_down({MouseButton::Left, {50, 50}, {}, 1});
  w->dispatch_mouse_move({{60, 50}, true, {}});
  h.draw();
  ASSERT_NE(w->active_drag<TabPayload>(), nullptr);
  EXPECT_EQ(w->active_drag<TabPayload>()->tab, 7);
  EXPECT_EQ(w->active_drag<OtherPayload>(), nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].over) << "the pointer is still over the source";
  w->dispatch_mouse_move({{150, 40}, true, {}});
  h.draw();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].tab, 7);
  EXPECT_TRUE(seen[1].over);
  EXPECT_FLOAT_EQ(seen[1].at.x, 150);
  EXPECT_FLOAT_EQ(seen[1].at.y, 40);
  w->dispatch_mouse_move({{250, 40}, true, {}});
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[2].over) << "left the bar";
  w->dispatch_mouse_up({MouseButton::Left, {250, 40}, {}, 1});
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(seen[3].ended) << "the end of the drag is told too";
  EXPECT_EQ(other, 0) << "a listener of another payload type hears nothing";
  EXPECT_FALSE(w->has_active_drag());
}

struct Plain {
  AnyElement render(Window&, Context<Plain>&) { return div().id("root").size_full(); }
};

TEST(WindowParts, ShouldCloseHooksKeepTheWindowOpenUntilTheyLetGo) {
  App app;
  Window* w = open_window(app);
  ASSERT_NE(w, nullptr);
  uint64_t handle = w->handle();
  w->set_root(app.make_value(Plain{}));
  int asked_first = 0, asked_second = 0;
  bool keep = true;
  Subscription first = w->on_should_close([&](Window&, App&) {
    ++asked_first;
    return !keep;
  });
  Subscription second = w->on_should_close([&](Window&, App&) {
    ++asked_second;
    return true;
  });
  EXPECT_FALSE(w->request_close());
  EXPECT_EQ(asked_first, 1);
  EXPECT_EQ(asked_second, 1) << "every hook is asked, even after a refusal";
  ASSERT_NE(app.window(handle), nullptr) << "a refusing hook keeps the window";
  // A hook whose subscription ended is no longer asked.
  first = Subscription();
  EXPECT_TRUE(w->request_close());
  EXPECT_EQ(asked_first, 1);
  EXPECT_EQ(asked_second, 2);
  EXPECT_EQ(app.window(handle), nullptr);
}

TEST(WindowParts, DisplayUuidsAreStableSixteenByteIdsOrNone) {
  auto a = display_uuid_from("Dell", "U2720Q", "ABC123", "DP-1");
  auto again = display_uuid_from("Dell", "U2720Q", "ABC123", "DP-1");
  auto other = display_uuid_from("Dell", "U2720Q", "ABC124", "DP-1");
  // The parts are kept apart: moving a letter from one to the next differs.
  auto shifted = display_uuid_from("Del", "lU2720Q", "ABC123", "DP-1");
  ASSERT_TRUE(a && again && other && shifted);
  EXPECT_EQ(*a, *again);
  EXPECT_NE(*a, *other);
  EXPECT_NE(*a, *shifted);
  EXPECT_FALSE(display_uuid_from("", "", "", ""));
  EXPECT_TRUE(display_uuid_from("", "", "", "offscreen"));

  std::string t = uuid_text(*a);
  ASSERT_EQ(t.size(), 36u);
  for (size_t i = 0; i < t.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(t[i], '-') << t;
    else
      EXPECT_TRUE((t[i] >= '0' && t[i] <= '9') || (t[i] >= 'a' && t[i] <= 'f')) << t;
  }
  EXPECT_EQ(uuid_text(DisplayUuid{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x00, 0x11, 0x22,
                                  0x33, 0x44, 0x55, 0x66, 0x77}),
            "01234567-89ab-cdef-0011-223344556677");

  // A window names its display's UUID, the one the display list gives it
  // (none where the platform reports nothing of its screens, as offscreen).
  App app;
  Window* w = open_window(app);
  ASSERT_NE(w, nullptr);
  auto list = displays();
  ASSERT_FALSE(list.empty());
  bool listed = false;
  for (auto& d : list) listed = listed || d.uuid == w->display_uuid();
  EXPECT_TRUE(listed);
}

struct Titled {
  int* tab_clicks;
  AnyElement render(Window& w, Context<Titled>&) {
    int* c = tab_clicks;
    return div().id("root").size_full().flex_col().child(kit::title_bar(
        w, "title-bar", 36,
        div().id("tabs").flex_row().h_full().child(
            div()
                .id("tab-0")
                .w(px(80))
                .h_full()
                .on_mouse_down(MouseButton::Left, [](const MouseDownEvent&,
                                                     EventContext& cx) { cx.stop_propagation(); })
                .on_click([c](const ClickEvent&, EventContext&) { ++*c; }))));
  }
};

TEST(WindowParts, TheTitleBarMovesZoomsAndClosesTheWindowAndHostsItsContent) {
  App app;
  kit::init(app);
  Window* w = open_window(app, {600, 200});
  ASSERT_NE(w, nullptr);
  uint64_t handle = w->handle();
  int tab_clicks = 0;
  w->set_root(app.make_value(Titled{&tab_clicks}));
  testing::Harness h(*w);
  h.draw();
  auto bar = h.bounds_of("title-bar");
  ASSERT_TRUE(bar);
  EXPECT_FLOAT_EQ(bar->size.height, 36);
  EXPECT_FLOAT_EQ(bar->size.width, 600);
  auto close = h.bounds_of("title-bar-close");
  ASSERT_TRUE(close);
  EXPECT_FLOAT_EQ(close->origin.x + close->size.width, 600) << "the buttons end the bar";
  auto content = h.bounds_of("title-bar-content");
  ASSERT_TRUE(content);
  EXPECT_FLOAT_EQ(content->size.width, 600 - 3 * 36);

  // A press on the empty part hands the move to the system; one on a tab
  // that takes its presses does not.
  h.click_at({300, 18});
  EXPECT_EQ(w->system_move_requests(), 1u);
  ASSERT_TRUE(h.click("tab-0"));
  EXPECT_EQ(tab_clicks, 1);
  EXPECT_EQ(w->system_move_requests(), 1u);
  ASSERT_TRUE(h.click("title-bar-minimize"));
  EXPECT_EQ(w->system_move_requests(), 1u) << "a window button is no handle";

  // A double click zooms, and zooms back.
  bool before = w->is_maximized();
  w->dispatch_mouse_down({MouseButton::Left, {300, 18}, {}, 2});
  w->dispatch_mouse_up({MouseButton::Left, {300, 18}, {}, 2});
  h.run_until([&] { return w->is_maximized() != before; }, std::chrono::seconds(2));
  EXPECT_NE(w->is_maximized(), before);
  ASSERT_TRUE(h.click("title-bar-zoom"));
  h.run_until([&] { return w->is_maximized() == before; }, std::chrono::seconds(2));
  EXPECT_EQ(w->is_maximized(), before);

  // Close asks the hooks.
  bool keep = true;
  Subscription hook = w->on_should_close([&](Window&, App&) { return !keep; });
  ASSERT_TRUE(h.click("title-bar-close"));
  ASSERT_NE(app.window(handle), nullptr);
  keep = false;
  ASSERT_TRUE(h.click("title-bar-close"));
  EXPECT_EQ(app.window(handle), nullptr);
}

// A block that fills its bounds with the colour its view holds now, kept by
// the view for repaints of its own, telling as changed only its top half.
struct Swatch {
  uint32_t* colour;
  int* prepaints;
  EntityId* self;
  bool* keep;
  AnyElement render(Window&, Context<Swatch>&);
};

class SwatchElement final : public Element {
 public:
  explicit SwatchElement(const Swatch& s) : s_(s) {
    style.width = px(100);
    style.height = px(100);
  }
  void prepaint(Window& w) override {
    ++*s_.prepaints;
    shown_ = *s_.colour;
    if (*s_.keep) w.keep_repaintable(*s_.self, *this);
  }
  Bounds prepaint_changes(Window&) override {
    ++*s_.prepaints;
    if (shown_ == *s_.colour) return {};
    shown_ = *s_.colour;
    return {bounds.origin, {bounds.size.width, bounds.size.height / 2}};
  }
  void paint(PaintContext& cx) override { cx.fill_rect(bounds, rgb(shown_)); }

 private:
  Swatch s_;
  uint32_t shown_ = 0;
};

AnyElement Swatch::render(Window&, Context<Swatch>&) {
  Div root = div();
  root.id("root").size_full().bg(rgb(0x000000)).flex_row();
  root.child(SwatchElement(*this));
  root.child(div().id("other").w(px(100)).h(px(100)).bg(rgb(0x0000ff)));
  return root;
}

TEST(WindowParts, AKeptElementRepaintsOnlyWhatItChangesAndAnyOtherViewDrawsAWholeFrame) {
  App app;
  Window* w = open_window(app);
  ASSERT_NE(w, nullptr);
  uint32_t colour = 0xff0000;
  int prepaints = 0;
  EntityId self = 0;
  bool keep = true;
  auto view = app.make_value(Swatch{&colour, &prepaints, &self, &keep});
  self = view.id();
  w->set_root(view);
  testing::Harness h(*w);
  h.draw();
  QImage img;
  w->render_to(img);
  ASSERT_EQ(img.pixelColor(50, 25), QColor(255, 0, 0));
  ASSERT_FALSE(w->needs_draw());

  // Nothing changed: the element prepaints again and no pixel is painted.
  int before = prepaints;
  img.setPixelColor(50, 25, QColor(1, 2, 3));
  w->repaint(self);
  EXPECT_FALSE(w->needs_draw());
  w->repaint_to(img);
  EXPECT_EQ(prepaints, before + 1);
  EXPECT_EQ(img.pixelColor(50, 25), QColor(1, 2, 3));

  // A change: only the area the element tells is painted again, the tree
  // kept (no render, so the other block's marker stays too).
  colour = 0x00ff00;
  img.setPixelColor(150, 50, QColor(1, 2, 3));
  w->repaint(self);
  w->repaint_to(img);
  EXPECT_FALSE(w->needs_draw());
  EXPECT_EQ(img.pixelColor(50, 25), QColor(0, 255, 0));
  EXPECT_EQ(img.pixelColor(50, 75), QColor(255, 0, 0));
  EXPECT_EQ(img.pixelColor(150, 50), QColor(1, 2, 3));

  // A whole frame due anyway, or a view that drew but kept nothing: a
  // whole frame. A view this window did not draw asks for nothing.
  w->invalidate();
  w->repaint(self);
  EXPECT_TRUE(w->needs_draw());
  w->repaint_to(img);
  EXPECT_EQ(img.pixelColor(50, 75), QColor(0, 255, 0));
  EXPECT_EQ(img.pixelColor(150, 50), QColor(0, 0, 255));
  keep = false;
  w->invalidate();
  w->repaint_to(img);
  w->repaint(self + 1000);
  EXPECT_FALSE(w->needs_draw());
  w->repaint(self);
  EXPECT_TRUE(w->needs_draw());
}

// A row that counts its paints and fills its box, or a band reaching
// `spill` pixels left of it, as text drawn past its box does.
class CountedRow final : public Element {
 public:
  CountedRow(int* paints, float spill) : paints_(paints), spill_(spill) {
    style.width = px(100);
    style.height = px(20);
  }
  void paint(PaintContext& cx) override {
    ++*paints_;
    cx.fill_rect({{bounds.left() - spill_, bounds.top()}, {bounds.size.width + spill_, 20}},
                 rgb(0xffff00));
  }

 private:
  int* paints_;
  float spill_;
};

// The swatch beside a clipped list of rows, and beyond the list a row that
// paints past its box over the swatch's top.
struct SwatchBeside {
  Swatch swatch;
  int* list_paints;
  int* spill_paints;
  AnyElement render(Window&, Context<SwatchBeside>&) {
    Div root = div();
    root.id("root").size_full().bg(rgb(0x000000)).flex_row();
    root.child(SwatchElement(swatch));
    Div list = div();
    list.id("list").w(px(100)).h(px(100)).overflow_hidden().flex_col();
    for (int i = 0; i < 5; ++i) list.child(CountedRow(list_paints, 0));
    root.child(std::move(list));
    root.child(div().id("spilling").w(px(100)).h(px(100)).child(CountedRow(spill_paints, 250)));
    return root;
  }
};

// A repaint passes over what cannot reach its area: the clipped list beside
// the kept element is not painted again, the row whose paint reaches past
// its box into the area is, and the area equals a whole frame's.
TEST(WindowParts, ARepaintPaintsOnlyWhatCanReachItsArea) {
  App app;
  Window* w = open_window(app);
  ASSERT_NE(w, nullptr);
  uint32_t colour = 0xff0000;
  int prepaints = 0, list_paints = 0, spill_paints = 0;
  EntityId self = 0;
  bool keep = true;
  auto view = app.make_value(
      SwatchBeside{{&colour, &prepaints, &self, &keep}, &list_paints, &spill_paints});
  self = view.id();
  w->set_root(view);
  testing::Harness h(*w);
  h.draw();
  QImage img;
  w->render_to(img);
  ASSERT_GT(list_paints, 0);
  ASSERT_EQ(img.pixelColor(50, 10), QColor(255, 255, 0));
  ASSERT_EQ(img.pixelColor(50, 30), QColor(255, 0, 0));

  colour = 0x00ff00;
  const int listed = list_paints, spilled = spill_paints;
  w->repaint(self);
  w->repaint_to(img);
  EXPECT_FALSE(w->needs_draw());
  EXPECT_EQ(list_paints, listed) << "the list lies outside the area";
  EXPECT_EQ(spill_paints, spilled + 1) << "its paint reaches the area";
  EXPECT_EQ(img.pixelColor(50, 10), QColor(255, 255, 0));
  EXPECT_EQ(img.pixelColor(50, 30), QColor(0, 255, 0));
  QImage whole;
  w->render_to(whole);
  // The swatch tells only its top half as changed.
  EXPECT_TRUE(img.copy(0, 0, 100, 50) == whole.copy(0, 0, 100, 50))
      << "the repaint differs from a whole paint";
}

// The swatch under an element whose tooltip shows over the swatch's top.
struct SwatchUnderTip {
  Swatch swatch;
  AnyElement render(Window&, Context<SwatchUnderTip>&) {
    Div root = div();
    root.id("root").size_full().bg(rgb(0x000000)).flex_col();
    root.child(div().id("tipped").w(px(100)).h(px(20)).tooltip(
        [](Window&, App& a) { return kit::tooltip_text(a, "Close this shell"); }));
    root.child(SwatchElement(swatch));
    return root;
  }
};

// A tooltip over the kept element's changed area is painted again with it:
// the repaint equals a whole paint there.
TEST(WindowParts, ARepaintUnderATooltipPaintsTheTooltipToo) {
  App app;
  kit::init(app);
  Window* w = open_window(app);
  ASSERT_NE(w, nullptr);
  uint32_t colour = 0xff0000;
  int prepaints = 0;
  EntityId self = 0;
  bool keep = true;
  auto view = app.make_value(SwatchUnderTip{{&colour, &prepaints, &self, &keep}});
  self = view.id();
  w->set_root(view);
  testing::Harness h(*w);
  h.draw();
  h.move_to(h.bounds_of("tipped")->center());
  ASSERT_TRUE(h.run_until([&] {
    h.draw();
    return w->tooltip_shown();
  }));
  QImage img;
  w->render_to(img);
  colour = 0x00ff00;
  w->repaint(self);
  w->repaint_to(img);
  EXPECT_FALSE(w->needs_draw());
  QImage whole;
  w->render_to(whole);
  // The swatch (from y 20) tells its top half as changed.
  EXPECT_TRUE(img.copy(0, 20, 100, 50) == whole.copy(0, 20, 100, 50))
      << "the repaint differs from a whole paint";
}

}  // namespace
}  // namespace desktop::ui

namespace desktop::ui {
namespace {

// A tooltip shows once the pointer rests on its element, with what the
// element's builder made, and goes when the pointer leaves.
TEST(WindowParts, ATooltipShowsWhileThePointerRestsOnItsElement) {
  App app;
  kit::init(app);
  Window* w = open_window(app);
  ASSERT_NE(w, nullptr);
  int built = 0;
  testing::show(app, *w, [&built](Window&) -> AnyElement {
    return div()
        .size_full()
        .child(div().id("plain").w(px(80)).h(px(30)))
        .child(div().id("tipped").w(px(80)).h(px(30)).tooltip([&built](Window&, App& a) {
          ++built;
          return kit::tooltip_text(a, "Close this shell");
        }));
  });
  testing::Harness h(*w);
  h.draw();
  EXPECT_EQ(h.tooltip_of("tipped"), "Close this shell");
  EXPECT_EQ(h.tooltip_of("plain"), "");
  EXPECT_EQ(h.shown_tooltip(), "");
  h.move_to(h.bounds_of("tipped")->center());
  ASSERT_TRUE(h.run_until([&] {
    h.draw();
    return w->tooltip_shown();
  }));
  EXPECT_EQ(h.shown_tooltip(), "Close this shell");
  EXPECT_GE(built, 2) << "built again for the hover";
  h.move_to(h.bounds_of("plain")->center());
  h.draw();
  EXPECT_FALSE(w->tooltip_shown());
  EXPECT_EQ(h.shown_tooltip(), "");
}

}  // namespace
}  // namespace desktop::ui
