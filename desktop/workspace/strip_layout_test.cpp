// Which tabs of a strip are shown, from the widths the last layout measured.
#include "desktop/workspace/strip_layout.h"

#include <gtest/gtest.h>

namespace desktop::workspace {
namespace {

using V = std::vector<size_t>;

TEST(FitTabs, Cases) {
  struct Case {
    const char* name;
    std::vector<float> widths;
    float available;
    std::optional<size_t> active;
    V want;
  } cases[] = {
      {"no tabs", {}, 500, std::nullopt, {}},
      {"everything fits within half a pixel", {100, 100, 100}, 311.5f, 0, {0, 1, 2}},
      {"a prefix fits beside the more button", {100, 100, 100, 100}, 300, 0, {0, 1}},
      {"the active tab follows the fitting prefix", {100, 100, 100, 100, 100}, 400, 4, {0, 1, 4}},
      {"only the active tab fits", {100, 100, 100}, 190, 2, {2}},
      {"not even the active tab fits beside the button", {100, 100, 100}, 160, 2, {}},
      {"nor the first one, none active", {100, 100}, 150, std::nullopt, {}},
      {"an active tab inside the prefix changes nothing", {100, 100, 100, 100}, 400, 1, {0, 1, 2}},
  };
  // gap 4, no reserve, the more button 72 wide.
  for (const auto& c : cases)
    EXPECT_EQ(fit_tabs(c.widths, c.available, 4, 0, 72, c.active), c.want) << c.name;
  EXPECT_EQ(fit_tabs({100, 100, 100}, 400, 4, 100, 72, 0), (V{0, 1})) << "the reserve counts";
}

// One frame of a strip: the container `width` wide, each child as wide as
// its key says (hidden ones too), in the order the last frame put them.
ui::BoundsRecord measure(const StripState& st, float width,
                         const std::unordered_map<std::string, float>& w, float gap = 4) {
  ui::BoundsRecord r;
  r.bounds = {{0, 0}, {width, 30}};
  float x = 0;
  for (const auto& [key, in_flow] : st.child_keys) {
    float cw = w.at(key);
    if (in_flow) {
      r.children.push_back({{x, 0}, {cw, 30}});
      x += cw + gap;
    } else {
      r.children.push_back({{0, 0}, {cw, 30}});
    }
  }
  return r;
}

TEST(LayoutStrip, FirstFrameShowsAllThenFitsFromMeasures) {
  StripState st;
  std::vector<std::string> keys = {"a", "b", "c", "d", "e"};
  std::unordered_map<std::string, float> w = {{"a", 100}, {"b", 100}, {"c", 100},
                                              {"d", 100}, {"e", 100}, {kOverflowKey, 60}};
  // Not yet measured (width 0): all.
  auto v = layout_strip(ui::BoundsRecord{}, st, keys, {}, 0);
  EXPECT_EQ(v, (V{0, 1, 2, 3, 4}));
  EXPECT_TRUE(st.needs_frame);
  v = layout_strip(measure(st, 350, w), st, keys, {}, 0);
  EXPECT_EQ(v, (V{0, 1})) << "two tabs and the 60 px button fit 350";
  EXPECT_TRUE(st.needs_frame);
  ASSERT_EQ(st.child_keys.size(), 6u);
  EXPECT_EQ(st.child_keys[2], (std::pair<std::string, bool>{"c", false}));
  EXPECT_EQ(st.child_keys.back(), (std::pair<std::string, bool>{kOverflowKey, true}));
  // Steady: same list, no more frames.
  v = layout_strip(measure(st, 350, w), st, keys, {}, 0);
  EXPECT_EQ(v, (V{0, 1}));
  EXPECT_FALSE(st.needs_frame);
  // Activating a hidden tab shows it last.
  v = layout_strip(measure(st, 350, w), st, keys, {}, 4);
  EXPECT_EQ(v, (V{0, 4}));
  EXPECT_EQ(unmarked_indices(v, 0, keys.size()), (V{1, 2, 3}));
}

TEST(LayoutStrip, UnmeasuredDefaults) {
  StripState st;
  ui::BoundsRecord r;
  r.bounds = {{0, 0}, {300, 30}};
  // Nothing measured: tabs 120, gap 4, the button 72: one tab fits 300.
  auto v = layout_strip(r, st, {"a", "b", "c"}, {}, 0);
  EXPECT_EQ(v, (V{0}));
}

TEST(LayoutStrip, AShrunkStripDoesNotGrowBackUntilSomethingChanges) {
  StripState st;
  std::vector<std::string> keys = {"a", "b", "c", "d"};
  std::unordered_map<std::string, float> w = {
      {"a", 100}, {"b", 100}, {"c", 100}, {"d", 100}, {kOverflowKey, 60}};
  layout_strip(ui::BoundsRecord{}, st, keys, {}, 0);
  auto v = layout_strip(measure(st, 400, w), st, keys, {}, 0);
  EXPECT_EQ(v, (V{0, 1, 2})) << "three tabs and the unmeasured 72 px button fit 400";
  // A label grows: the row sticks out of the box, and the measured change
  // clears the memory before the list shrinks to the fresh fit.
  w["b"] = 230.5f;
  w["a"] = 100.5f;
  v = layout_strip(measure(st, 400, w), st, keys, {}, 0);
  EXPECT_EQ(v, (V{0, 1}));
  EXPECT_TRUE(st.shrunk);
  // A narrower container: a fresh fit.
  v = layout_strip(measure(st, 300, w), st, keys, {}, 0);
  EXPECT_EQ(v, (V{0}));
  EXPECT_FALSE(st.shrunk);
  // Items that stick out of the box shrink the list at once, and the
  // list does not grow back to that length until something changes.
  StripState s2;
  std::vector<std::string> k2 = {"a", "b", "c"};
  std::unordered_map<std::string, float> w2 = {
      {"a", 100}, {"b", 100}, {"c", 100}, {kOverflowKey, 60}};
  layout_strip(ui::BoundsRecord{}, s2, k2, {}, 0);
  v = layout_strip(measure(s2, 400, w2), s2, k2, {}, 0);
  EXPECT_EQ(v, (V{0, 1, 2}));
  v = layout_strip(measure(s2, 400, w2, 51), s2, k2, {}, 0);
  EXPECT_EQ(v, (V{0, 1})) << "the row ended at 402 in a box of 400";
  EXPECT_TRUE(s2.shrunk);
  EXPECT_EQ(s2.shrunk_from, 3u);
  v = layout_strip(measure(s2, 400, w2), s2, k2, {}, 0);
  EXPECT_EQ(v, (V{0, 1})) << "the fit over 8 px less holds 3, the length it shrank from";
  v = layout_strip(measure(s2, 400, w2), s2, k2, {}, 1);
  EXPECT_EQ(v, (V{0, 1, 2})) << "a new active tab clears the memory";
  EXPECT_FALSE(s2.shrunk);
}

// A strip whose keys decide its items' widths lays out a hidden item only
// until it is measured, all of them again after a measured width changed,
// and forgets the widths of items that left the list.
TEST(LayoutStrip, WidthsThatFollowKeysAreMeasuredOnce) {
  StripState st;
  st.widths_follow_keys = true;
  std::vector<std::string> keys = {"a", "b", "c", "d", "e"};
  std::unordered_map<std::string, float> w = {{"a", 100}, {"b", 100}, {"c", 100},        {"d", 100},
                                              {"e", 100}, {"f", 100}, {kOverflowKey, 60}};
  auto in_layout = [&] {
    std::vector<std::string> out;
    for (const auto& [k, flow] : st.child_keys) out.push_back(k);
    return out;
  };
  using S = std::vector<std::string>;
  layout_strip(ui::BoundsRecord{}, st, keys, {}, 0);
  auto v = layout_strip(measure(st, 350, w), st, keys, {}, 0);
  EXPECT_EQ(v, (V{0, 1}));
  EXPECT_TRUE(st.measuring.empty()) << "the first frame measured every item";
  EXPECT_EQ(in_layout(), (S{"a", "b", kOverflowKey}));
  EXPECT_TRUE(st.needs_frame);
  v = layout_strip(measure(st, 350, w), st, keys, {}, 0);
  EXPECT_EQ(v, (V{0, 1}));
  EXPECT_FALSE(st.needs_frame);
  // The active item moves into the hidden ones: its known width places it.
  v = layout_strip(measure(st, 350, w), st, keys, {}, 3);
  EXPECT_EQ(v, (V{0, 3}));
  EXPECT_TRUE(st.measuring.empty());
  // A new font: a shown item measures wider, and every hidden one is laid
  // out once to be measured again.
  for (auto& [k, width] : w)
    if (k != kOverflowKey) width = 110;
  v = layout_strip(measure(st, 350, w), st, keys, {}, 3);
  EXPECT_EQ(st.measuring, (V{1, 2, 4}));
  v = layout_strip(measure(st, 350, w), st, keys, {}, 3);
  EXPECT_TRUE(st.measuring.empty());
  EXPECT_EQ(st.widths.at("c"), 110);
  // A new item is laid out until measured; a gone one's width is dropped.
  std::vector<std::string> next = {"a", "b", "c", "d", "f"};
  v = layout_strip(measure(st, 350, w), st, next, {}, 3);
  EXPECT_EQ(st.measuring, (V{4}));
  EXPECT_FALSE(st.widths.contains("e"));
  v = layout_strip(measure(st, 350, w), st, next, {}, 3);
  EXPECT_TRUE(st.measuring.empty());
  EXPECT_EQ(st.widths.at("f"), 110);
  // A strip whose widths do not follow its keys lays out every hidden item.
  StripState plain;
  layout_strip(ui::BoundsRecord{}, plain, keys, {}, 0);
  layout_strip(measure(plain, 350, w), plain, keys, {}, 0);
  layout_strip(measure(plain, 350, w), plain, keys, {}, 0);
  EXPECT_EQ(plain.measuring, (V{2, 3, 4}));
}

TEST(WindowList, ClicksOnTheMoreButtons) {
  using L = WindowListState;
  struct Case {
    const char* name;
    L before;
    uint32_t clicked;
    L after;
  } cases[] = {
      {"closed: opens under the clicked pane", {false, 0}, 3, {true, 3}},
      {"closed after another pane: opens here", {false, 5}, 3, {true, 3}},
      {"open here: closes", {true, 3}, 3, {false, 3}},
      {"open under another pane: moves here", {true, 3}, 5, {true, 5}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_list_after_click(c.before, c.clicked), c.after) << c.name;
}

}  // namespace
}  // namespace desktop::workspace
