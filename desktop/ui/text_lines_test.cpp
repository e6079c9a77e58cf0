// Hard line breaks in text elements and tooltips of several lines.
#include <gtest/gtest.h>

#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/text_system.h"
#include "desktop/ui/window.h"

namespace desktop::ui {
namespace {

using testing::open_window;
using testing::show;

// A "\n" starts a new line, in one-line styles too; text without one keeps
// its single line.
TEST(TextLines, ALineFeedBreaksTheLine) {
  struct Case {
    std::string text;
    WhiteSpace space;
    size_t lines;
  };
  for (const Case& c : std::vector<Case>{
           {"Role: fix the build", WhiteSpace::Normal, 1},
           {"Role: fix\nBrief:\nmake it pass", WhiteSpace::Normal, 3},
           {"one\ntwo", WhiteSpace::NoWrap, 2},
           {"trailing\n", WhiteSpace::Normal, 2},
           {"\xed\x95\x9c\xea\xb8\x80\n\xea\xb8\x80", WhiteSpace::Normal, 2},
       }) {
    TextStyle style;
    style.white_space = c.space;
    auto block = TextSystem::get().block(c.text, style, {}, std::nullopt);
    EXPECT_EQ(block->line_count(), c.lines) << c.text;
    EXPECT_FLOAT_EQ(block->size().height, style.line_height_px() * float(c.lines)) << c.text;
  }
}

// A long tooltip wraps at its maximum width; its line breaks hold.
TEST(TextLines, AMultiLineTooltipWrapsAtItsWidth) {
  App app;
  kit::init(app);
  Window* w = open_window(app, {600, 400});
  ASSERT_NE(w, nullptr);
  std::string long_line;
  for (int i = 0; i < 30; ++i) long_line += "word ";
  std::string shown = "Role: short";
  show(app, *w, [&](Window&) -> AnyElement {
    return div()
        .size_full()
        .items(Align::Start)
        .flex_col()
        .child(div().id("short").child(kit::tooltip_lines(app, "Role: short", 240)))
        .child(div().id("two").child(kit::tooltip_lines(app, "Role: short\nBrief:", 240)))
        .child(div().id("long").child(kit::tooltip_lines(app, long_line, 240)));
  });
  testing::Harness h(*w);
  h.draw();
  auto short_box = *h.bounds_of("short");
  auto two_box = *h.bounds_of("two");
  auto long_box = *h.bounds_of("long");
  EXPECT_LT(short_box.size.width, 240);
  EXPECT_GT(two_box.size.height, short_box.size.height + 10) << "two lines";
  EXPECT_LE(long_box.size.width, 240.5f);
  EXPECT_GT(long_box.size.height, two_box.size.height) << "wrapped into more than two lines";
}

// Shown on a hover, a long tooltip keeps its width limit: it wraps there.
TEST(TextLines, AShownTooltipWrapsAtItsWidth) {
  App app;
  kit::init(app);
  Window* w = open_window(app, {900, 400});
  ASSERT_NE(w, nullptr);
  std::string long_line;
  for (int i = 0; i < 40; ++i) long_line += "word ";
  show(app, *w, [&](Window&) -> AnyElement {
    return div().size_full().child(div().id("tipped").w(px(80)).h(px(30)).tooltip(
        [long_line](Window&, App& a) { return kit::tooltip_lines(a, long_line, 240); }));
  });
  testing::Harness h(*w);
  h.draw();
  h.move_to(h.bounds_of("tipped")->center());
  ASSERT_TRUE(h.run_until([&] {
    h.draw();
    return w->tooltip_shown();
  }));
  Bounds b = w->shown_tooltip()->bounds;
  EXPECT_LE(b.size.width, 240.5f);
  EXPECT_GT(b.size.height, 40) << "wrapped into several lines";
}

}  // namespace
}  // namespace desktop::ui
