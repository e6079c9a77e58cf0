// Text with styled byte ranges: the runs they make, hit testing in wrapped
// lines, and clickable ranges, through the harness.
#include <gtest/gtest.h>

#include <QImage>
#include <set>

#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::ui {
namespace {

using testing::show;

TEST(TextRanges, RangesBecomeRunsThatCoverTheTextWithLaterLooksWinning) {
  TextRun red{.color = rgb(0xff0000)}, blue{.color = rgb(0x0000ff)};
  TextRun bold{.font_weight = 700.f}, under{.underline = true};
  struct Case {
    const char* name;
    size_t length;
    std::vector<StyledRange> ranges;
    // Each run: its length, colour (0 none, 1 red, 2 blue), bold, underline.
    std::vector<std::tuple<size_t, int, bool, bool>> runs;
  };
  std::vector<Case> cases = {
      {"none", 5, {}, {{5, 0, false, false}}},
      {"one inside",
       10,
       {{2, 5, red}},
       {{2, 0, false, false}, {3, 1, false, false}, {5, 0, false, false}}},
      {"overlap, later colour wins",
       10,
       {{0, 6, red}, {4, 8, blue}},
       {{4, 1, false, false}, {2, 2, false, false}, {2, 2, false, false}, {2, 0, false, false}}},
      {"fields add up",
       6,
       {{0, 4, bold}, {2, 6, under}},
       {{2, 0, true, false}, {2, 0, true, true}, {2, 0, false, true}}},
      {"past the end is cut", 4, {{2, 40, red}}, {{2, 0, false, false}, {2, 1, false, false}}},
      {"an empty range changes nothing",
       4,
       {{2, 2, red}},
       {{2, 0, false, false}, {2, 0, false, false}}},
  };
  for (const Case& c : cases) {
    auto runs = runs_from_ranges(c.length, c.ranges);
    ASSERT_EQ(runs.size(), c.runs.size()) << c.name;
    size_t total = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
      auto [len, colour, is_bold, is_under] = c.runs[i];
      EXPECT_EQ(runs[i].length, len) << c.name << " run " << i;
      int got = !runs[i].color ? 0 : *runs[i].color == red.color ? 1 : 2;
      EXPECT_EQ(got, colour) << c.name << " run " << i;
      EXPECT_EQ(runs[i].font_weight.has_value(), is_bold) << c.name << " run " << i;
      EXPECT_EQ(runs[i].underline, is_under) << c.name << " run " << i;
      total += runs[i].length;
    }
    EXPECT_EQ(total, c.length) << c.name;
    EXPECT_EQ(styled_ranges(std::string(c.length, 'x'), c.ranges).runs().size(), runs.size())
        << c.name << ": the element is drawn from those runs";
  }
}

TEST(TextRanges, APointHitsTheByteOfItsCharacterInWrappedLines) {
  App app;
  Window* w = testing::open_window(app, {300, 300});
  ASSERT_NE(w, nullptr);
  // Two-byte characters in the middle, so offsets are bytes, not characters.
  std::string s = "alpha beta gamma d\xc3\xa9lta epsilon zeta eta theta iota kappa";
  show(app, *w, [&](Window&) -> AnyElement {
    return div().id("root").size_full().flex_col().child(
        div().id("box").w(px(90)).child(text(s).id("words")));
  });
  testing::Harness h(*w);
  h.draw();
  auto* t = dynamic_cast<TextElement*>(h.find("words"));
  ASSERT_NE(t, nullptr);
  float first_y = -1, last_y = -1;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ' ' || (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) continue;
    auto at = t->point_for_index(i);
    ASSERT_TRUE(at) << i;
    EXPECT_EQ(t->index_at(*at), i) << "byte " << i << " at " << at->x << "," << at->y;
    if (i == 0) first_y = at->y;
    last_y = at->y;
  }
  EXPECT_GT(last_y, first_y + 30) << "the text wraps over several lines";
  EXPECT_FALSE(t->point_for_index(s.size()));
  Bounds b = t->bounds;
  EXPECT_FALSE(t->index_at({b.left() + 2, b.bottom() + 5})) << "below the text";
  EXPECT_FALSE(t->index_at({b.left() - 2, b.top() + 5})) << "left of it";
}

// A name from a share or a program, drawn by any view: a right-to-left
// override would draw what follows it backwards ("evil\u202Egnp.exe" reads
// "evilexe.png"), an escape or a carriage return would show as the face
// draws them. Each is drawn as '?' byte for byte, the rest in its order, and
// a styled range over the name still covers it.
TEST(TextRanges, OutsideTextIsDrawnInItsOwnOrderWithNoControls) {
  App app;
  Window* w = testing::open_window(app, {400, 100});
  ASSERT_NE(w, nullptr);
  const std::string name = "evil\u202Egnp.exe \x1b[31mred\r";
  const size_t tail = name.find("gnp");
  show(app, *w, [&](Window&) -> AnyElement {
    return div().id("root").size_full().child(
        styled_ranges(name, {{tail, tail + 7, TextRun{.underline = true}}}).id("name"));
  });
  testing::Harness h(*w);
  h.draw();
  EXPECT_EQ(h.text_of("name"), "evil???gnp.exe ?[31mred?");
  auto* t = dynamic_cast<TextElement*>(h.find("name"));
  ASSERT_NE(t, nullptr);
  std::optional<float> before;
  for (size_t i = tail; i < tail + 7; ++i) {
    auto at = t->point_for_index(i);
    ASSERT_TRUE(at) << i;
    if (before) {
      EXPECT_GT(at->x, *before) << "byte " << i << " drawn after the one before it";
    }
    before = at->x;
  }
  ASSERT_EQ(t->runs().size(), 3u);
  EXPECT_TRUE(t->runs()[1].underline);
  EXPECT_EQ(t->runs()[0].length, tail) << "the range still starts at the name's tail";
}

TEST(TextRanges, AClickCountsOnlyWhenItGoesDownAndUpInTheSameRange) {
  App app;
  Window* w = testing::open_window(app, {400, 100});
  ASSERT_NE(w, nullptr);
  std::string s = "see first and second here";
  size_t first = s.find("first"), second = s.find("second");
  std::vector<std::string> log;
  show(app, *w, [&](Window&) -> AnyElement {
    return div()
        .id("root")
        .size_full()
        .on_click([&](const ClickEvent&, EventContext&) { log.push_back("root"); })
        .child(styled_ranges(s, {{first, first + 5, TextRun{.underline = true}},
                                 {second, second + 6, TextRun{.underline = true}}})
                   .id("line")
                   .on_range_click({{first, first + 5}, {second, second + 6}},
                                   [&](size_t r, const ClickEvent& e, EventContext&) {
                                     log.push_back("range " + std::to_string(r) +
                                                   (e.up.modifiers.ctrl ? " ctrl" : ""));
                                   }));
  });
  testing::Harness h(*w);
  h.draw();
  auto* t = dynamic_cast<TextElement*>(h.find("line"));
  ASSERT_NE(t, nullptr);
  Point in_first = *t->point_for_index(first + 2), in_second = *t->point_for_index(second + 1);
  Point plain = *t->point_for_index(1);
  h.click_at(in_second);
  h.click_at(in_first, MouseButton::Left, Modifiers{.ctrl = true});
  EXPECT_EQ(log, (std::vector<std::string>{"range 1", "range 0 ctrl"}));
  log.clear();
  // Down in one range, up in the other: no range's click, the text's
  // ancestors still get theirs.
  w->dispatch_mouse_down({MouseButton::Left, in_first, {}, 1});
  w->dispatch_mouse_up({MouseButton::Left, in_second, {}, 1});
  h.click_at(plain);
  EXPECT_EQ(log, (std::vector<std::string>{"root", "root"}));
  log.clear();
  // The harness clicks a range by its index, through the element around it.
  EXPECT_TRUE(h.click_range("root", 1));
  EXPECT_FALSE(h.click_range("root", 2));
  EXPECT_EQ(log, std::vector<std::string>{"range 1"});
  EXPECT_EQ(t->cursor_at(in_first), Cursor::Pointer);
  EXPECT_EQ(t->cursor_at(plain), std::nullopt);
}

// The rows of the element's box (and just below) holding a pixel where
// the colour's strongest channel (red or green here) leads clearly, as
// thin antialiased lines show it.
std::set<int> rows_with(const QImage& img, const Bounds& b, Rgba c) {
  bool want_red = c.r > c.g;
  std::set<int> rows;
  for (int y = std::max(0, int(b.top())); y < std::min(img.height(), int(b.bottom()) + 3); ++y)
    for (int x = std::max(0, int(b.left())); x < std::min(img.width(), int(b.right())); ++x) {
      QColor q(img.pixel(x, y));
      int lead = want_red ? q.red() : q.green(), other = want_red ? q.green() : q.red();
      if (lead - other > 50 && lead - q.blue() > 50) rows.insert(y);
    }
  return rows;
}

TEST(TextRanges, UnderlinesTakeTheirOwnColourAndMayBeWavy) {
  App app;
  Window* w = testing::open_window(app, {500, 400});
  ASSERT_NE(w, nullptr);
  Hsla ink = rgb(0x000000), red = rgb(0xff0000), green = rgb(0x00c000);
  std::string s = "xxxxxxxx";
  auto line = [&](const char* id, TextRun look) -> AnyElement {
    Div d = div();
    d.h(px(60)).child(styled_ranges(s, {{0, s.size(), look}}).id(id));
    return d;
  };
  show(app, *w, [&](Window&) -> AnyElement {
    return div()
        .id("root")
        .size_full()
        .bg(rgb(0xffffff))
        .text_color(ink)
        .text_size(px(32))
        .flex_col()
        .child(line("straight", TextRun{.underline = true, .underline_color = red}))
        .child(line("wavy", TextRun{.underline = true, .underline_color = red, .wavy = true}))
        .child(line("plain", TextRun{.underline = true}))
        .child(line("none", TextRun{.underline_color = red}))
        .child(line("green", TextRun{.color = green}))
        .child(div().h(px(50)).child(text(s).id("ink-plain")))
        .child(div().h(px(50)).text_color(red).child(text(s).id("red-plain")));
  });
  testing::Harness h(*w);
  h.draw();
  QImage img;
  w->render_to(img);
  auto rows = [&](const char* id, Hsla c) { return rows_with(img, *h.bounds_of(id), to_rgba(c)); };
  auto straight = rows("straight", red), wavy = rows("wavy", red);
  ASSERT_FALSE(straight.empty()) << "an underline in its own colour";
  EXPECT_LE(straight.size(), 2u) << "a straight one lies on one or two rows";
  EXPECT_GE(wavy.size(), 3u) << "a wavy one goes up and down";
  EXPECT_TRUE(rows("plain", red).empty()) << "without a colour it takes the text's";
  EXPECT_TRUE(rows("none", red).empty()) << "a colour alone draws no underline";
  // The same text in another colour is drawn in that colour, not from the
  // first one's cached block.
  EXPECT_FALSE(rows("green", green).empty());
  EXPECT_TRUE(rows("straight", green).empty());
  EXPECT_TRUE(rows("ink-plain", red).empty());
  EXPECT_FALSE(rows("red-plain", red).empty()) << "plain text too";
}

}  // namespace
}  // namespace desktop::ui
