#include <gtest/gtest.h>

#include "desktop/ui/key_convert.h"
#include "desktop/ui/keymap.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::ui {
namespace {

namespace t {
DESKTOP_UI_UNIT_ACTION(t, Outer);
DESKTOP_UI_UNIT_ACTION(t, Inner);
DESKTOP_UI_UNIT_ACTION(t, Global);
DESKTOP_UI_UNIT_ACTION(t, Unhandled);
}  // namespace t

struct Board {
  std::vector<std::string>* log;
  FocusHandle outer_focus, inner_focus;
  bool inner_leaves_inner_action = false;
  AnyElement render(Window&, Context<Board>& cx) {
    auto* l = log;
    bool leave = inner_leaves_inner_action;
    return div()
        .id("root")
        .size_full()
        .flex_col()
        .p(px(10))
        .capture_mouse_down(
            [l](const MouseDownEvent&, EventContext&) { l->push_back("root capture"); })
        .on_mouse_down(MouseButton::Left,
                       [l](const MouseDownEvent&, EventContext&) { l->push_back("root bubble"); })
        .child(div()
                   .id("outer")
                   .key_context("Outer")
                   .track_focus(outer_focus)
                   .w(px(200))
                   .h(px(200))
                   .p(px(20))
                   .capture_mouse_down(
                       [l](const MouseDownEvent&, EventContext&) { l->push_back("outer capture"); })
                   .on_mouse_down(
                       MouseButton::Left,
                       [l](const MouseDownEvent&, EventContext&) { l->push_back("outer bubble"); })
                   .on_action<t::Outer>(
                       [l](const t::Outer&, EventContext&) { l->push_back("outer action"); })
                   .on_action<t::Inner>([l](const t::Inner&, EventContext&) {
                     l->push_back("inner action at outer");
                   })
                   .child(div()
                              .id("inner")
                              .key_context("Inner")
                              .track_focus(inner_focus)
                              .w(px(50))
                              .h(px(50))
                              .on_mouse_down(MouseButton::Left,
                                             [l](const MouseDownEvent&, EventContext&) {
                                               l->push_back("inner bubble");
                                             })
                              .on_click([l](const ClickEvent&, EventContext&) {
                                l->push_back("inner click");
                              })
                              .on_action<t::Inner>([l, leave](const t::Inner&, EventContext& cx) {
                                l->push_back("inner action");
                                if (leave) cx.propagate();
                              })
                              .on_key_down([l](const KeyDownEvent& e, EventContext&) {
                                l->push_back("key " + e.keystroke.text());
                              })))
        .child(div()
                   .id("cover")
                   .absolute()
                   .top(px(0))
                   .left(px(300))
                   .w(px(50))
                   .h(px(50))
                   .bg(rgb(0xff0000))
                   .on_mouse_down(MouseButton::Left, [l](const MouseDownEvent&, EventContext& cx) {
                     l->push_back("cover");
                     cx.stop_propagation();
                   }));
  }
};

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WindowOptions o;
    o.bounds = {{0, 0}, {400, 300}};
    auto w = Window::open(app, o);
    ASSERT_TRUE(w.has_value()) << w.error().text();
    window = *w;
    window->resize({400, 300});
    board = app.make_value(Board{&log});
    window->set_root(board);
    h = std::make_unique<testing::Harness>(*window);
    h->draw();
  }
  App app;
  Window* window = nullptr;
  Entity<Board> board;
  std::vector<std::string> log;
  std::unique_ptr<testing::Harness> h;
};

TEST_F(InputTest, HitTestingFindsTheTopmostAndRunsCaptureThenBubble) {
  auto path = window->hit_path({35, 35});
  ASSERT_EQ(path.size(), 3u);
  EXPECT_EQ(path.back()->id, "inner");
  EXPECT_EQ(window->hit_path({320, 10}).back()->id, "cover");
  EXPECT_TRUE(window->hit_path({399, 299}).back()->id == "root");

  ASSERT_TRUE(h->click("inner"));
  EXPECT_EQ(log, (std::vector<std::string>{"root capture", "outer capture", "inner bubble",
                                           "outer bubble", "root bubble", "inner click"}));
  log.clear();
  ASSERT_TRUE(h->click("cover"));
  EXPECT_EQ(log, (std::vector<std::string>{"root capture", "cover"}))
      << "stop_propagation ends the bubble";
}

TEST_F(InputTest, ClickFocusesTheInnermostFocusableAndKeysFollowTheFocus) {
  const Board& b = board.read(app);
  ASSERT_TRUE(h->click("inner"));
  EXPECT_TRUE(b.inner_focus.is_focused(*window));
  EXPECT_TRUE(b.outer_focus.contains_focused(*window));
  auto stack = window->context_stack();
  ASSERT_EQ(stack.size(), 2u);
  EXPECT_TRUE(stack[0].has("Outer"));
  EXPECT_TRUE(stack[1].has("Inner"));
  log.clear();
  h->key("x", "x");
  EXPECT_EQ(log, (std::vector<std::string>{"key x"}));

  // Focus moves to the outer element: the inner listener no longer hears keys.
  window->focus(b.outer_focus);
  h->draw();
  log.clear();
  h->key("y", "y");
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(b.inner_focus.is_focused(*window));
}

TEST_F(InputTest, BindingsAreRankedByContextDepthThenInstallationOrder) {
  app.keymap().add_bindings({});
  std::vector<KeyBinding> list;
  list.push_back(key_binding("ctrl-k", t::Inner{}, "Inner"));
  list.push_back(key_binding("ctrl-k", t::Outer{}, "Outer"));
  list.push_back(key_binding("ctrl-j", t::Outer{}, std::nullopt));
  list.push_back(key_binding("ctrl-j", t::Inner{}, "Outer > Inner"));
  list.push_back(key_binding("ctrl-g", t::Global{}, std::nullopt));
  list.push_back(key_binding("ctrl-u", t::Outer{}, "Outer"));
  list.push_back(key_binding("ctrl-u", t::Unhandled{}, "Inner"));
  app.keymap().add_bindings(std::move(list));
  int global = 0;
  app.on_action<t::Global>([&](const t::Global&, App&) { ++global; });

  ASSERT_TRUE(h->click("inner"));
  log.clear();
  EXPECT_TRUE(h->key("ctrl-k"));
  EXPECT_EQ(log, std::vector<std::string>{"inner action"}) << "the deeper context wins";
  log.clear();
  EXPECT_TRUE(h->key("ctrl-j"));
  // "Outer > Inner" holds at the innermost element as deep as a binding
  // without context; the later one wins the tie.
  EXPECT_EQ(log, std::vector<std::string>{"inner action"});
  log.clear();
  EXPECT_TRUE(h->key("ctrl-u"));
  EXPECT_EQ(log, std::vector<std::string>{"outer action"})
      << "an action nobody handles falls to the next binding";
  EXPECT_TRUE(h->key("ctrl-g"));
  EXPECT_EQ(global, 1) << "the application's handler answers when no element does";

  // A handler may leave the action untaken: it goes on outwards.
  board.update(app, [](Board& b, Context<Board>& cx) {
    b.inner_leaves_inner_action = true;
    cx.notify();
  });
  h->draw();
  log.clear();
  EXPECT_TRUE(h->key("ctrl-k"));
  EXPECT_EQ(log, (std::vector<std::string>{"inner action", "inner action at outer"}));

  // With the focus on the outer element "Inner" bindings do not match.
  window->focus(board.read(app).outer_focus);
  h->draw();
  log.clear();
  EXPECT_TRUE(h->key("ctrl-k"));
  EXPECT_EQ(log, std::vector<std::string>{"outer action"});
}

TEST(Keymap, KeystrokesParseAndPrint) {
  struct Case {
    const char* in;
    const char* text;
    const char* label;
  };
  const Case cases[] = {
      {"ctrl-shift-d", "ctrl-shift-d", "Ctrl+Shift+D"},
      {"ctrl-alt--", "ctrl-alt--", "Ctrl+Alt+-"},
      {"ctrl-shift-alt-left", "ctrl-alt-shift-left", "Ctrl+Alt+Shift+Left"},
      {"secondary-enter", "ctrl-enter", "Ctrl+Enter"},
      {"ctrl-alt-\\", "ctrl-alt-\\", "Ctrl+Alt+\\"},
      {"shift-pagedown", "shift-pagedown", "Shift+PgDown"},
      {"f11", "f11", "F11"},
  };
  for (const auto& c : cases) {
    auto k = Keystroke::parse(c.in);
    ASSERT_TRUE(k.has_value()) << c.in;
    EXPECT_EQ(k->text(), c.text);
    EXPECT_EQ(k->label(), c.label);
  }
  EXPECT_FALSE(Keystroke::parse("hyper-x").has_value());
  EXPECT_FALSE(ContextPredicate::parse("A > ").has_value());
}

TEST(Keymap, QtKeysBecomeKeystrokes) {
  struct Case {
    int key;
    Qt::KeyboardModifiers mods;
    const char* want;
  };
  const Case cases[] = {
      {Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier, "ctrl-shift-d"},
      {Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier, "ctrl-shift-="},
      {Qt::Key_BraceRight, Qt::ControlModifier | Qt::ShiftModifier, "ctrl-shift-]"},
      {Qt::Key_Question, Qt::ControlModifier | Qt::ShiftModifier, "ctrl-shift-/"},
      {Qt::Key_ParenRight, Qt::ControlModifier | Qt::ShiftModifier, "ctrl-shift-0"},
      {Qt::Key_Backtab, Qt::ShiftModifier, "shift-tab"},
      {Qt::Key_F3, Qt::ShiftModifier, "shift-f3"},
      {Qt::Key_Minus, Qt::ControlModifier | Qt::AltModifier, "ctrl-alt--"},
      {Qt::Key_Enter, Qt::NoModifier, "enter"},
      {Qt::Key_Menu, Qt::NoModifier, "menu"},
      {Qt::Key_Clear, Qt::KeypadModifier, "begin"},
      {Qt::Key_F13, Qt::NoModifier, "f13"},
  };
  for (const auto& c : cases) {
    auto k = keystroke_from_qt(c.key, c.mods);
    ASSERT_TRUE(k.has_value()) << c.want;
    EXPECT_EQ(k->text(), c.want);
  }
  EXPECT_FALSE(keystroke_from_qt(Qt::Key_Shift, Qt::ShiftModifier).has_value());
}

struct Dragger {
  std::string* dropped;
  AnyElement render(Window&, Context<Dragger>&) {
    auto* d = dropped;
    return div()
        .id("root")
        .size_full()
        .flex_row()
        .gap(px(10))
        .child(div().id("source").w(px(40)).h(px(40)).on_drag(
            std::string("tab-3"),
            [](Window&, App&) -> AnyElement {
              return div().id("preview").w(px(20)).h(px(20)).bg(rgb(0x00ff00));
            }))
        .child(div().id("target").w(px(40)).h(px(40)).on_drop<std::string>(
            [d](const std::string& v, EventContext&) { *d = v; }));
  }
};

TEST(Input, DragAndDropCarriesTheTypedPayload) {
  App app;
  WindowOptions o;
  auto w = Window::open(app, o);
  ASSERT_TRUE(w.has_value());
  std::string dropped;
  auto view = app.make_value(Dragger{&dropped});
  (*w)->set_root(view);
  testing::Harness h(**w);
  h.draw();
  auto from = h.bounds_of("source")->center(), to = h.bounds_of("target")->center();
  h.drag(from, to);
  EXPECT_EQ(dropped, "tab-3");
  EXPECT_FALSE((*w)->has_active_drag());
}

}  // namespace
}  // namespace desktop::ui
