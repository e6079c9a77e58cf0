/*
 * Checks layout results against boxes worked out by hand. Each test builds a tree, runs
 * prepare_tree and then layout_tree, and reads the bounds of elements found by id. Leaf stands in
 * for real content with a fixed size, so the expected numbers follow from the styles alone. The
 * first test runs a table of small trees; the others cover scrolling, where one handle carries its
 * state through several layouts, and rem units.
 */
#include "desktop/ui/layout.h"

#include <gtest/gtest.h>

namespace desktop::ui {
namespace {

// A leaf with a fixed content size.
class Leaf : public Element {
 public:
  // The name becomes the id, which is how by_id finds the leaf again after layout.
  Leaf(float w, float h, std::string name) : w_(w), h_(h) { id = std::move(name); }
  std::optional<Size> measure(std::optional<float> width, std::optional<float> height,
                              LayoutContext&) override {
    // A side that is given is taken over as it is, so a stretched or flexed leaf reports the size
    // it was offered and falls back to its own only on open sides.
    return Size{width.value_or(w_), height.value_or(h_)};
  }
  Leaf& grow(float g) {
    style.grow = g;
    return *this;
  }
  Leaf& shrink(float s) {
    style.shrink = s;
    return *this;
  }
  Leaf& width(Length l) {
    style.width = l;
    return *this;
  }
  Leaf& min_width(Length l) {
    style.min_width = l;
    return *this;
  }
  Leaf& max_width(Length l) {
    style.max_width = l;
    return *this;
  }
  Leaf& fill_width() {
    style.fill_width = true;
    return *this;
  }
  Leaf& margin(float m) {
    style.margin = {px(m), px(m), px(m), px(m)};
    return *this;
  }

 private:
  float w_, h_;
};

// Searches depth first and returns the first match, or nullptr when there is none. Children must
// not be null here.
Element* by_id(Element& e, std::string_view id) {
  if (e.id == id) return &e;
  for (auto& c : e.children)
    if (auto* f = by_id(*c, id)) return f;
  return nullptr;
}

// The wanted bounds are in the coordinates of the viewport, not relative to the parent.
struct Box {
  const char* id;
  Bounds want;
};

// The tree is made by a function so that each case gets its elements only when its turn comes in
// the loop.
struct Case {
  const char* name;
  std::function<AnyElement()> build;
  Size viewport;
  std::vector<Box> boxes;
};

Bounds B(float x, float y, float w, float h) {
  return {{x, y}, {w, h}};
}

TEST(Layout, BoxesAgainstHandComputedTable) {
  const Case cases[] = {
      {"row with gap and padding, content sizes",
       []() -> AnyElement {
         // b starts at 5 + 20 + 10 = 35. Nothing grows, so 130 of the inner width of 190 stays
         // empty.
         return div()
             .flex_row()
             .gap(px(10))
             .p(px(5))
             .child(Leaf(20, 10, "a"))
             .child(Leaf(30, 15, "b"));
       },
       {200, 100},
       // stretch: both take the inner height 90
       {{"a", B(5, 5, 20, 90)}, {"b", B(35, 5, 30, 90)}}},
      {"row grow splits the free space by factor",
       []() -> AnyElement {
         return div()
             .flex_row()
             .gap(px(10))
             .child(Leaf(20, 10, "a").grow(1))
             .child(Leaf(30, 10, "b").grow(3));
       },
       {200, 50},
       // free = 200 - 50 - 10 = 140 -> 35 and 105
       {{"a", B(0, 0, 55, 50)}, {"b", B(65, 0, 135, 50)}}},
      {"row shrink weighs by basis",
       []() -> AnyElement {
         return div()
             .flex_row()
             .child(Leaf(100, 10, "a"))
             .child(Leaf(300, 10, "b"))
             .items(Align::Start);
       },
       {200, 50},
       // overflow 200, a loses 200*100/400 = 50, b loses 150
       {{"a", B(0, 0, 50, 10)}, {"b", B(50, 0, 150, 10)}}},
      {"shrink stops at min width and the rest shrinks more",
       []() -> AnyElement {
         return div()
             .flex_row()
             .items(Align::Start)
             .child(Leaf(100, 10, "a").min_width(px(80)))
             .child(Leaf(300, 10, "b"));
       },
       {200, 50},
       {{"a", B(0, 0, 80, 10)}, {"b", B(80, 0, 120, 10)}}},
      {"grow stops at max width and the rest grows more",
       []() -> AnyElement {
         // Both would grow to 100, but a is held at 30 and frozen; the second round gives b the
         // remaining 170.
         return div()
             .flex_row()
             .items(Align::Start)
             .child(Leaf(0, 10, "a").grow(1).max_width(px(30)))
             .child(Leaf(0, 10, "b").grow(1));
       },
       {200, 50},
       {{"a", B(0, 0, 30, 10)}, {"b", B(30, 0, 170, 10)}}},
      {"fill width grows along a row beside a fixed box",
       []() -> AnyElement {
         // The free 60 goes entirely to a, as b has no grow factor.
         return div()
             .flex_row()
             .items(Align::Start)
             .child(Leaf(100, 10, "a").fill_width())
             .child(Leaf(40, 10, "b"));
       },
       {200, 50},
       {{"a", B(0, 0, 160, 10)}, {"b", B(160, 0, 40, 10)}}},
      {"fill width stretches across a column but does not grow down it",
       []() -> AnyElement {
         // The heights stay at 10 although 30 is free below. b is 200 wide as well, through the
         // default stretch.
         return div().flex_col().child(Leaf(100, 10, "a").fill_width()).child(Leaf(40, 10, "b"));
       },
       {200, 50},
       {{"a", B(0, 0, 200, 10)}, {"b", B(0, 10, 200, 10)}}},
      {"shrink 0 keeps its size",
       []() -> AnyElement {
         // a is frozen from the start, so b alone takes the overflow of 100.
         return div()
             .flex_row()
             .items(Align::Start)
             .child(Leaf(150, 10, "a").shrink(0))
             .child(Leaf(150, 10, "b"));
       },
       {200, 50},
       {{"a", B(0, 0, 150, 10)}, {"b", B(150, 0, 50, 10)}}},
      {"column in a row: nested sizes, fractions and margins",
       []() -> AnyElement {
         // x loses its margins of 2 on both sides, 100 - 4 = 96. y starts at 10 + 2 + 20 + 2 + 4 =
         // 38, the last 4 being the gap.
         return div().flex_row().p(px(10)).child(div()
                                                     .id("col")
                                                     .flex_col()
                                                     .w(relative(0.5))
                                                     .gap(px(4))
                                                     .child(Leaf(10, 20, "x").margin(2))
                                                     .child(Leaf(10, 30, "y")));
       },
       {220, 120},
       // inner 200 x 100; col is 100 wide, stretched to 100 high
       {{"col", B(10, 10, 100, 100)}, {"x", B(12, 12, 96, 20)}, {"y", B(10, 38, 100, 30)}}},
      {"justify center and align center",
       []() -> AnyElement {
         // The leftover 200 - 100 is halved to an offset of 50. Across, a sits at (100 - 20) / 2 =
         // 40 and b at 45.
         return div()
             .flex_row()
             .justify_center()
             .items_center()
             .child(Leaf(40, 20, "a"))
             .child(Leaf(60, 10, "b"));
       },
       {200, 100},
       {{"a", B(50, 40, 40, 20)}, {"b", B(90, 45, 60, 10)}}},
      {"justify space-between and end",
       []() -> AnyElement {
         // Both rows are stretched to the column's width of 100. In r1 the leftover 70 is split
         // into two spaces of 35, which puts b at 45; in r2 the whole leftover of 90 goes before
         // d.
         return div()
             .flex_col()
             .child(div()
                        .id("r1")
                        .flex_row()
                        .justify_between()
                        .h(px(10))
                        .child(Leaf(10, 10, "a"))
                        .child(Leaf(10, 10, "b"))
                        .child(Leaf(10, 10, "c")))
             .child(div()
                        .id("r2")
                        .flex_row()
                        .justify(Justify::End)
                        .h(px(10))
                        .child(Leaf(10, 10, "d")));
       },
       {100, 100},
       {{"a", B(0, 0, 10, 10)},
        {"b", B(45, 0, 10, 10)},
        {"c", B(90, 0, 10, 10)},
        {"d", B(90, 10, 10, 10)}}},
      {"border counts in the frame; absolute child by insets",
       []() -> AnyElement {
         // a starts behind border and padding, 2 + 3 = 5, and stretches to 50 - 10 = 40. The
         // insets of the absolute child count from the inside of the border and ignore the
         // padding.
         return div()
             .border(2)
             .p(px(3))
             .child(Leaf(10, 10, "a"))
             .child(div().id("abs").absolute().top(px(1)).right(px(1)).w(px(20)).h(px(8)));
       },
       {100, 50},
       {{"a", B(5, 5, 10, 40)}, {"abs", B(100 - 2 - 1 - 20, 3, 20, 8)}}},
      {"content-sized column: width from the widest child",
       []() -> AnyElement {
         // The widest child gives 50, plus padding 1 on each side makes 52, and a is then
         // stretched to 50 as well.
         return div()
             .flex_row()
             .items(Align::Start)
             .child(div()
                        .id("col")
                        .flex_col()
                        .p(px(1))
                        .child(Leaf(30, 10, "a"))
                        .child(Leaf(50, 10, "b")));
       },
       {300, 300},
       {{"col", B(0, 0, 52, 22)}, {"a", B(1, 1, 50, 10)}, {"b", B(1, 11, 50, 10)}}},
      {"hidden children take no room",
       []() -> AnyElement {
         // The hidden child brings no gap either: b follows a at 10 + 5 = 15.
         return div()
             .flex_row()
             .gap(px(5))
             .child(Leaf(10, 10, "a"))
             .child(div().id("gone").hidden().w(px(50)))
             .child(Leaf(10, 10, "b"));
       },
       {100, 10},
       {{"a", B(0, 0, 10, 10)}, {"b", B(15, 0, 10, 10)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnyElement root = c.build();
    prepare_tree(*root, TextStyle{}, 16);
    LayoutContext cx;
    layout_tree(*root, {{0, 0}, c.viewport}, cx);
    for (const auto& b : c.boxes) {
      Element* e = by_id(*root, b.id);
      // A missing id ends the whole test here, before the pointer is used below.
      ASSERT_NE(e, nullptr) << b.id;
      EXPECT_EQ(e->bounds, b.want)
          << b.id << " got (" << e->bounds.origin.x << "," << e->bounds.origin.y << ","
          << e->bounds.size.width << "," << e->bounds.size.height << ")";
    }
  }
}

TEST(Layout, ScrollingColumnKeepsItsChildrenAndClampsTheOffset) {
  auto handle = make_scroll_handle();
  // The root's own height of 100 wins over the viewport's 300. Three leaves of 60 make 180 of
  // content, which leaves a range of 80.
  AnyElement root = div()
                        .flex_col()
                        .h(px(100))
                        .overflow_y_scroll()
                        .track_scroll(handle)
                        .child(Leaf(10, 60, "a"))
                        .child(Leaf(10, 60, "b"))
                        .child(Leaf(10, 60, "c"));
  prepare_tree(*root, TextStyle{}, 16);
  LayoutContext cx;
  handle->offset.y = 500;  // too far: held at the end
  layout_tree(*root, {{0, 0}, {50, 300}}, cx);
  EXPECT_EQ(handle->max_offset.y, 80);
  EXPECT_EQ(handle->offset.y, 80);
  EXPECT_EQ(by_id(*root, "a")->bounds, B(0, -80, 50, 60));  // not shrunk to fit
  EXPECT_EQ(by_id(*root, "c")->bounds, B(0, 40, 50, 60));

  // The offset is still 80 from the first layout, so the first child lies above the view and is
  // brought back by setting the offset to its top, 0.
  handle->scroll_to_child = 0;
  prepare_tree(*root, TextStyle{}, 16);
  layout_tree(*root, {{0, 0}, {50, 300}}, cx);
  EXPECT_EQ(handle->offset.y, 0);

  // Brought into view, a child lower down ends the viewport; brought to the
  // top, it starts it, as far as the content goes.
  handle->scroll_to_child = 1;
  // The child spans 60 to 120 and the view ends at 100, so the offset becomes 120 - 100 = 20.
  layout_tree(*root, {{0, 0}, {50, 300}}, cx);
  EXPECT_EQ(handle->offset.y, 20);
  // At offset 20 this child is already fully visible, so without child_to_top the layout would not
  // move at all.
  handle->scroll_to_child = 1;
  handle->child_to_top = true;
  layout_tree(*root, {{0, 0}, {50, 300}}, cx);
  EXPECT_EQ(handle->offset.y, 60);
  EXPECT_FALSE(handle->child_to_top) << "taken once";
  // The child's top is at 120, past the range of 80, so the clamp decides.
  handle->scroll_to_child = 2;
  handle->child_to_top = true;
  layout_tree(*root, {{0, 0}, {50, 300}}, cx);
  EXPECT_EQ(handle->offset.y, 80) << "held at the end";
}

TEST(Layout, RemsAndRemOverride) {
  // a and b have the same width in rems. Only b sits under an element that sets its own rem, so 2
  // rems are 32 for a and 20 for b.
  AnyElement root = div()
                        .flex_row()
                        .items(Align::Start)
                        .child(div().id("a").w(rems(2)).h(px(1)))
                        .child(div().rem_size(10).child(div().id("b").w(rems(2)).h(px(1))));
  prepare_tree(*root, TextStyle{}, 16);
  LayoutContext cx;
  layout_tree(*root, {{0, 0}, {200, 100}}, cx);
  EXPECT_EQ(by_id(*root, "a")->bounds.size.width, 32);
  EXPECT_EQ(by_id(*root, "b")->bounds.size.width, 20);
}

}  // namespace
}  // namespace desktop::ui
