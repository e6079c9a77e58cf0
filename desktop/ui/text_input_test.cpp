/*
 * Drives a text input in a window through a test harness: keys, clicks and input-method calls go
 * in, and the text, selection and marked range are read back. A small form view holds the input,
 * and its subscription and its escape action append to one shared log of strings. Setup ends by
 * clicking the input, so a test body starts with the input focused and "focus" already logged.
 * Offsets are UTF-8 bytes, not characters.
 */
#include "desktop/ui/text_input.h"

#include <gtest/gtest.h>

#include "desktop/ui/clipboard.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::ui {
namespace {

namespace t {
DESKTOP_UI_UNIT_ACTION(t, Dismiss);
}

struct Form {
  Entity<TextInput> input;
  std::vector<std::string>* events;
  Subscription sub;
  AnyElement render(Window& w, Context<Form>&) {
    // The handler captures the log pointer by value, not the form, so it does not depend on where
    // the form object lives.
    auto* ev = events;
    return div()
        .id("form")
        .key_context("Form")
        .size_full()
        .p(px(10))
        .flex_col()
        .on_action<t::Dismiss>(
            [ev](const t::Dismiss&, EventContext&) { ev->push_back("dismissed"); })
        .child(div().id("find-input").w(px(200)).child(w.render_view(input)));
  }
};

class TextInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::init(app);
    app.keymap().add_bindings([] {
      std::vector<KeyBinding> b;
      b.push_back(key_binding("escape", t::Dismiss{}, "Form"));
      return b;
    }());
    auto w = Window::open(app, WindowOptions{});
    ASSERT_TRUE(w.has_value());
    window = *w;
    auto input = TextInput::make(*window, app, "Find");
    form = app.make<Form>([&](Context<Form>& cx) {
      Form f{input, &events, {}};
      // The callback takes the form as a parameter instead of capturing f, which is a local
      // returned by value.
      f.sub = cx.subscribe<InputEvent>(input, [](Form& self, const InputEvent& e, Context<Form>&) {
        // Indexed by the numeric value of the event kind, so the order here must match the enum's;
        // a new kind needs a name too.
        static const char* names[] = {"changed", "enter", "focus", "blur"};
        std::string s = names[static_cast<int>(e.kind)];
        if (e.kind == InputEvent::Kind::Enter && e.secondary) s += " secondary";
        self.events->push_back(s);
      });
      return f;
    });
    window->set_root(form);
    h = std::make_unique<testing::Harness>(*window);
    h->draw();
    ASSERT_TRUE(h->click("find-input"));
  }
  const TextInput& in() { return form.read(app).input.read(app); }

  // Members are destroyed in reverse order, so the harness and the form handle go before the app.
  App app;
  Window* window = nullptr;
  Entity<Form> form;
  std::vector<std::string> events;
  std::unique_ptr<testing::Harness> h;
};

// In a row the input takes the row's width, not its placeholder's.
TEST_F(TextInputTest, TakesTheWidthOfItsRow) {
  Element* row = h->find("find-input");
  ASSERT_NE(row, nullptr);
  ASSERT_EQ(row->children.size(), 1u);
  EXPECT_FLOAT_EQ(row->children[0]->bounds.size.width, 200);
}

TEST_F(TextInputTest, TypingEditingAndSelection) {
  EXPECT_EQ(events, std::vector<std::string>{"focus"});
  h->type("héllo");
  EXPECT_EQ(in().text(), "héllo");
  // h, l, l and o take one byte each and é two, so the caret after five characters is at 6.
  EXPECT_EQ(in().selection(), (TextRange{6, 6}));
  // Removes the o, leaving the caret at 5; two steps left put it at 3, just after é.
  h->key("backspace");
  h->key("left");
  h->key("left");
  h->key("backspace");  // removes the two-byte é
  EXPECT_EQ(in().text(), "hll");
  h->key("shift-right");
  h->key("shift-right");
  EXPECT_EQ(in().selection(), (TextRange{1, 3}));
  h->type("X");
  EXPECT_EQ(in().text(), "hX");
  h->key("home");
  h->key("shift-end");
  EXPECT_EQ(in().selection(), (TextRange{0, 2}));
  h->key("delete");
  EXPECT_EQ(in().text(), "");
}

TEST_F(TextInputTest, ClipboardCopyCutPaste) {
  h->type("one two");
  h->key("ctrl-a");
  h->key("ctrl-c");
  EXPECT_EQ(read_clipboard().value_or(""), "one two");
  // Drops the selection and moves the caret to the end, so the paste appends instead of replacing.
  h->key("end");
  h->key("ctrl-v");
  EXPECT_EQ(in().text(), "one twoone two");
  h->key("ctrl-a");
  h->key("ctrl-x");
  EXPECT_EQ(in().text(), "");
  write_clipboard("line\nbreak");
  h->key("ctrl-v");
  EXPECT_EQ(in().text(), "line break") << "one line: breaks become spaces";
}

TEST_F(TextInputTest, CompositionMarksThenCommits) {
  h->type("a");
  window->ime_preedit("ni", 2);
  EXPECT_EQ(in().text(), "ani");
  EXPECT_EQ(in().marked(), (TextRange{1, 3}));
  // Replaces the earlier preedit rather than adding to it; this character has three bytes, so the
  // mark runs from 1 to 4.
  window->ime_preedit("你", 1);
  EXPECT_EQ(in().text(), "a你");
  EXPECT_EQ(in().marked(), (TextRange{1, 4}));
  window->ime_commit("你好");
  EXPECT_EQ(in().text(), "a你好");
  EXPECT_FALSE(in().marked().has_value());
  // One byte for a plus two characters of three bytes: 1 + 6 = 7.
  EXPECT_EQ(in().selection(), (TextRange{7, 7}));
  // An empty preedit takes the composition away.
  window->ime_preedit("zz", 2);
  window->ime_preedit("", 0);
  EXPECT_EQ(in().text(), "a你好");
  EXPECT_TRUE(window->ime_cursor_bounds().has_value());
}

TEST_F(TextInputTest, EnterEscapeAndBlurReachSubscribersAndContainer) {
  // Drops the "focus" entry left by setup.
  events.clear();
  h->type("q");
  h->key("enter");
  h->key("ctrl-enter");
  EXPECT_EQ(events, (std::vector<std::string>{"changed", "enter", "enter secondary"}));
  events.clear();
  h->key("ctrl-a");
  h->key("escape");  // cancels the selection
  // The log was cleared before ctrl-a, so this also shows that selecting all emits no event.
  EXPECT_TRUE(events.empty());
  h->key("escape");  // nothing to cancel: the container's binding runs
  EXPECT_EQ(events, std::vector<std::string>{"dismissed"});
  events.clear();
  window->blur();
  h->draw();
  EXPECT_EQ(events, std::vector<std::string>{"blur"});
}

}  // namespace
}  // namespace desktop::ui
