// The input helpers: text put in at the caret, a new input filled and
// focused, emptied, and a composition seen.
#include "desktop/ui/text_input_helpers.h"

#include <gtest/gtest.h>

#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::ui {
namespace {

// Root view for the test: it shares the input entity with the test body, so edits made through the
// helpers act on the very input that is drawn in the window.
struct Host {
  Entity<TextInput> input;
  AnyElement render(Window& w, Context<Host>&) {
    return div().id("host").size_full().child(
        div().id("field").w(px(200)).child(w.render_view(input)));
  }
};

TEST(TextInputHelpers, InsertFillClearAndComposition) {
  App app;
  kit::init(app);
  auto w = Window::open(app, WindowOptions{});
  ASSERT_TRUE(w.has_value());
  Window& win = **w;
  auto input = TextInput::make(win, app);
  auto host = app.make<Host>([&](Context<Host>&) { return Host{input}; });
  win.set_root(host);
  testing::Harness h(win);
  h.draw();

  // Empty text must still move the focus while leaving the input empty.
  fill_and_focus_input(input, win, app, "");
  EXPECT_EQ(input.read(app).text(), "");
  EXPECT_TRUE(input.read(app).focus_handle().is_focused(win));

  fill_and_focus_input(input, win, app, "xy");
  EXPECT_EQ(input.read(app).caret(), 2u);
  // Puts the caret between x and y, so an insert that always appended would fail the check below.
  input.update(app, [](TextInput& t, Context<TextInput>& cx) { t.move_to(1, false, cx); });
  insert_input_text(input, app, "abc");
  EXPECT_EQ(input.read(app).text(), "xabcy");
  // Offset 1 plus the three inserted bytes gives 4, with start and end equal.
  EXPECT_EQ(input.read(app).selection(), (TextRange{4, 4}));

  // A selection is not replaced.
  input.update(app, [](TextInput& t, Context<TextInput>& cx) {
    t.move_to(0, false, cx);
    // Extending from 0 to 2 selects "xa" and leaves the caret at 2, the selection's end, so "-"
    // lands there and the caret moves to 3.
    t.move_to(2, true, cx);
  });
  insert_input_text(input, app, "-");
  EXPECT_EQ(input.read(app).text(), "xa-bcy") << "at the caret, the selection kept";
  EXPECT_EQ(input.read(app).selection(), (TextRange{3, 3}));

  EXPECT_FALSE(input_is_composing(input, app));
  h.draw();
  win.ime_preedit("ni", 2);
  // The preedit sets the marked range; the commit below must clear it again.
  EXPECT_TRUE(input_is_composing(input, app));
  win.ime_commit("你");
  EXPECT_FALSE(input_is_composing(input, app));

  clear_text_input(input, app);
  EXPECT_EQ(input.read(app).text(), "");
  EXPECT_EQ(input.read(app).caret(), 0u);
}

}  // namespace
}  // namespace desktop::ui
