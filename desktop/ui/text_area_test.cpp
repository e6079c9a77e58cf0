// The multi-line input: line breaks typed and pasted, Enter reported or
// breaking the line, growing between its row limits and scrolling past them,
// rows moved with Up and Down, and a long draft shaped only where it shows.
#include <gtest/gtest.h>

#include "desktop/ui/clipboard.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/text_input.h"
#include "desktop/ui/text_wrap.h"
#include "desktop/ui/window.h"

namespace desktop::ui {
namespace {

// Hosts the input in a fixed 300-pixel column, so rows wrap at a known width. The area wraps the
// input alone, so its measured height is the input's height with padding and border.
struct Box {
  Entity<TextInput> input;
  std::vector<std::string>* events;
  Subscription sub;
  AnyElement render(Window& w, Context<Box>&) {
    return div().id("box").size_full().p(px(10)).flex_col().child(
        div().id("area").w(px(300)).child(w.render_view(input)));
  }
};

class TextAreaTest : public ::testing::Test {
 protected:
  // Each fixture test calls this first. The ASSERTs return from this method only, not from the
  // test that called it.
  void open(MultilineOptions options) {
    kit::init(app);
    auto w = Window::open(app, WindowOptions{});
    ASSERT_TRUE(w.has_value());
    window = *w;
    auto input = TextInput::make_multiline(*window, app, "Write here", options);
    box = app.make<Box>([&](Context<Box>& cx) {
      Box b{input, &events, {}};
      // Only Enter is recorded. The Changed, Focus and Blur events also arrive here and are
      // ignored, so the tests can compare the whole list.
      b.sub = cx.subscribe<InputEvent>(input, [](Box& self, const InputEvent& e, Context<Box>&) {
        if (e.kind == InputEvent::Kind::Enter)
          self.events->push_back(e.secondary ? "enter secondary" : "enter");
      });
      return b;
    });
    window->set_root(box);
    h = std::make_unique<testing::Harness>(*window);
    // The click needs laid-out bounds, so one draw comes first. The click then gives the input the
    // focus that typed text and key presses depend on.
    h->draw();
    ASSERT_TRUE(h->click("area"));
  }
  const TextInput& in() { return box.read(app).input.read(app); }
  // Draws before measuring, so the result reflects a text set just before the call.
  float height() {
    h->draw();
    return h->find("area")->bounds.size.height;
  }
  void set(std::string text) {
    box.read(app).input.update(
        app, [&](TextInput& t, Context<TextInput>& cx) { t.set_text(std::move(text), cx); });
  }

  App app;
  Window* window = nullptr;
  Entity<Box> box;
  std::vector<std::string> events;
  // Declared after app and window, so it is destroyed before them.
  std::unique_ptr<testing::Harness> h;
};

TEST_F(TextAreaTest, EnterIsReportedAndShiftEnterBreaksTheLine) {
  open({.min_rows = 1, .max_rows = 8});
  h->type("one");
  h->key("shift-enter");
  h->type("two");
  EXPECT_EQ(in().text(), "one\ntwo");
  h->key("enter");
  h->key("ctrl-enter");
  EXPECT_EQ(events, (std::vector<std::string>{"enter", "enter secondary"}));
  EXPECT_EQ(in().text(), "one\ntwo");
  // Pasted breaks stay, each one LF.
  write_clipboard("a\r\nb\rc");
  // The caret stands after "two", so the paste joins that line. The CR LF pair and the lone CR
  // each end up as one LF.
  h->key("ctrl-v");
  EXPECT_EQ(in().text(), "one\ntwoa\nb\nc");
}

TEST_F(TextAreaTest, EnterBreaksTheLineWhenAskedAndOnlyTheSecondaryIsReported) {
  open({.min_rows = 10, .max_rows = 24, .enter_breaks_line = true});
  h->type("x");
  h->key("enter");
  h->type("y");
  h->key("ctrl-enter");
  EXPECT_EQ(in().text(), "x\ny");
  EXPECT_EQ(events, std::vector<std::string>{"enter secondary"});
}

TEST_F(TextAreaTest, GrowsBetweenItsRowLimitsAndScrollsBeyond) {
  open({.min_rows = 1, .max_rows = 8});
  // The height of an empty input, one row plus padding and border, is the unit for the comparisons
  // below.
  float one = height();
  ASSERT_GT(one, 0);
  set("a\nb\nc");
  float three = height();
  // Not three times the unit: padding and border are counted once however many rows there are.
  EXPECT_GT(three, one * 2);
  std::string many;
  for (int i = 0; i < 30; ++i) many += "line " + std::to_string(i) + "\n";
  set(many);
  float eight = height();
  set(many + many);
  EXPECT_EQ(height(), eight) << "it stops at eight rows";
  // The caret at the end is kept in view: the input is scrolled.
  EXPECT_GT(in().geometry()->scroll_y, 0);
  // A long line wraps: more rows than lines.
  set(std::string(400, 'w') + " end");
  EXPECT_GT(height(), one * 2);
}

TEST_F(TextAreaTest, AFixedMinimumHoldsWhenEmpty) {
  open({.min_rows = 10, .max_rows = 24});
  float empty = height();
  set("one line");
  EXPECT_EQ(height(), empty);
  h->key("ctrl-a");
  h->key("backspace");
  EXPECT_EQ(height(), empty);
}

TEST_F(TextAreaTest, UpDownHomeEndMoveWithinRowsAndLines) {
  open({.min_rows = 1, .max_rows = 8});
  h->type("abc");
  h->key("shift-enter");
  h->type("defgh");
  h->key("up");
  // Offset 3 is just before the line break in "abc\ndefgh". The caret came from the end of the
  // longer row, so its x lies beyond "abc".
  EXPECT_EQ(in().caret(), 3u) << "the end of the shorter row above";
  h->key("home");
  EXPECT_EQ(in().caret(), 0u);
  h->key("down");
  // Three letters and the break put the second line's start at 4, and its five letters put its end
  // at 9.
  EXPECT_EQ(in().caret(), 4u);
  h->key("end");
  EXPECT_EQ(in().caret(), 9u);
  h->key("down");
  EXPECT_EQ(in().caret(), 9u) << "down from the last row goes to the end";
  h->key("up");
  // The first press reaches the upper row, the second finds no row above and goes to 0.
  h->key("up");
  EXPECT_EQ(in().caret(), 0u) << "up from the first row goes to the start";
}

TEST(WrappedTextTest, ALongTextIsShapedOnlyWhereItShows) {
  App app;
  kit::init(app);
  auto w = Window::open(app, WindowOptions{});
  ASSERT_TRUE(w.has_value());
  std::string draft;
  while (draft.size() < 64 * 1024) draft += "a line of a long draft that the user writes\n";
  WrappedText wrap;
  Font font{"sans-serif", {}, 400, FontStyle::Normal};
  wrap.set(draft, 300, font, 13, rgb(0xffffff));
  wrap.shape_rows(0, 24);
  EXPECT_LT(wrap.shaped_lines(), 40u) << "only the first rows";
  // Each line is 44 bytes, so 64 KiB holds about 1490 of them. All are counted though few are
  // shaped.
  EXPECT_GT(wrap.line_count(), 1000u);
  // The end, as the caret there asks for it.
  auto at = wrap.place_of(draft.size());
  EXPECT_EQ(at.row, wrap.row_count() - 1);
  // The total includes the first rows, so jumping to the end must not shape the lines between.
  EXPECT_LT(wrap.shaped_lines(), 60u);

  // Wrapping breaks after a blank, and offsets map to rows and back.
  WrappedText one;
  std::string text = "alpha beta gamma delta epsilon zeta eta theta";
  one.set(text, 80, font, 13, rgb(0xffffff));
  one.shape_all();
  ASSERT_GT(one.row_count(), 2u);
  // The last row is left out, because it ends with the text and not after a blank.
  for (size_t r = 0; r + 1 < one.row_count(); ++r) {
    auto [a, b] = one.row_range(r);
    EXPECT_EQ(text[b - 1], ' ') << "row " << r << " ends after a blank";
    // The offset where a row begins belongs to that row, not to the end of the row before.
    EXPECT_EQ(one.place_of(a).row, r);
    EXPECT_EQ(one.offset_at(r, 0), a);
  }
  // A word longer than the width is cut at a character.
  WrappedText word;
  word.set(std::string(200, 'm'), 50, font, 13, rgb(0xffffff));
  word.shape_all();
  EXPECT_GT(word.row_count(), 3u);
}

}  // namespace
}  // namespace desktop::ui
