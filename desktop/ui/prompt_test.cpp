// The window's prompt: drawn over the content, answered by click, Enter,
// Escape, its close box, or not at all when the window closes.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::ui {
namespace {

using namespace std::chrono_literals;

// The default size matches the button in Counter, so a click anywhere in such a window lands on
// that button unless something lies over it.
Window* open_window(App& app, Size size = {600, 400}) {
  return testing::open_window(app, size);
}

// A root that counts the clicks and keys that reach it.
struct Counter {
  int clicks = 0;
  int keys = 0;
  // Tracked by the root and passed to the window's focus() by the tests, so that typed keys reach
  // the key counter.
  FocusHandle focus;
  AnyElement render(Window&, Context<Counter>& cx) {
    // The handlers hold a weak handle, so the elements they are stored in do not own the view they
    // count for.
    auto weak = cx.weak_entity();
    return div()
        .id("root")
        .size_full()
        .track_focus(focus)
        .bg(rgb(0x202020))
        .on_key_down([weak](const KeyDownEvent&, EventContext& ecx) {
          weak.update(ecx.app, [](Counter& c, Context<Counter>&) { ++c.keys; });
        })
        .child(div().id("button").w(px(600)).h(px(400)).on_click(
            [weak](const ClickEvent&, EventContext& ecx) {
              weak.update(ecx.app, [](Counter& c, Context<Counter>&) { ++c.clicks; });
            }));
  }
};

// Gives every test its own app and window with a focused Counter whose counts start at zero, so a
// test can tell whether input got past the prompt to the content.
struct PromptTest : ::testing::Test {
  App app;
  Window* w = nullptr;
  // Kept beside the pointer so that TearDown can ask the app whether the window is still open; a
  // test may have closed it, and then w must not be used.
  uint64_t handle = 0;
  Entity<Counter> view;
  std::unique_ptr<testing::Harness> h;

  void SetUp() override {
    kit::init(app);
    w = open_window(app);
    ASSERT_NE(w, nullptr);
    handle = w->handle();
    view = app.make_value(Counter{});
    w->set_root(view);
    h = std::make_unique<testing::Harness>(*w);
    // The first draw builds the tree that carries the focus handle; the second, after focus(),
    // shows it focused.
    h->draw();
    w->focus(view.read(app).focus);
    h->draw();
  }
  void TearDown() override {
    // The harness was built on the window, so it goes first. A few turns of the event loop then
    // let work queued by the close run while the app still exists.
    h.reset();
    if (Window* open = app.window(handle)) open->close();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  // Opens a prompt whose answer lands in `*out` (`*done` once it came).
  void ask(std::vector<std::string> answers, std::optional<size_t>* out, bool* done,
           PromptLevel level = PromptLevel::Warning) {
    // The callback writes through the raw pointers, so both variables must outlive the answer.
    w->prompt(level, "Close this pane?", "Still running in it: sleep", std::move(answers))
        .then([out, done](std::optional<size_t> v) {
          *out = v;
          *done = true;
        });
    // Puts the prompt's elements in the tree, so that tests can find them by id straight away.
    h->draw();
  }
};

// Looks at direct children alone and gives the first text among them. A missing element gives an
// empty string, so a comparison fails instead of crashing.
std::string text_of(Element* e) {
  if (!e) return "";
  for (auto& c : e->children)
    if (auto* t = dynamic_cast<TextElement*>(c.get())) return t->text();
  return "";
}

TEST_F(PromptTest, ShowsItsTextsInTheWindowForTheHarnessToRead) {
  std::optional<size_t> got;
  bool done = false;
  ask({"Close", "Cancel"}, &got, &done, PromptLevel::Critical);
  ASSERT_NE(h->prompt(), nullptr);
  EXPECT_EQ(h->prompt()->title, "Close this pane?");
  EXPECT_EQ(h->prompt()->detail, "Still running in it: sleep");
  EXPECT_EQ(h->prompt()->level, PromptLevel::Critical);
  EXPECT_EQ(text_of(h->find("prompt-title")), "Close this pane?");
  EXPECT_EQ(text_of(h->find("prompt-detail")), "Still running in it: sleep");
  EXPECT_EQ(text_of(h->find("prompt-answer-0")), "Close");
  EXPECT_EQ(text_of(h->find("prompt-answer-1")), "Cancel");
  EXPECT_TRUE(h->find("prompt-level-critical"));
  // The card lies inside the window, the answers in their order.
  auto card = h->bounds_of("prompt");
  auto first = h->bounds_of("prompt-answer-0");
  auto second = h->bounds_of("prompt-answer-1");
  ASSERT_TRUE(card && first && second);
  EXPECT_LT(first->origin.x, second->origin.x);
  EXPECT_GE(card->origin.x, 0);
  EXPECT_LE(card->origin.x + card->size.width, 600);
  testing::SavePngOnFailure guard(*h, "prompt-texts");
  // Answered before the test ends, because the callback writes to the locals got and done.
  h->key("escape");
  EXPECT_TRUE(h->run_until([&] { return done; }));
}

// One way to answer: the labels offered, the input that answers, and the index expected, with
// nullopt for a prompt dismissed without a choice.
struct AnswerCase {
  const char* name;
  std::vector<std::string> answers;
  std::function<void(testing::Harness&)> act;
  std::optional<size_t> expect;
};

TEST_F(PromptTest, EachWayOfAnsweringGivesItsIndex) {
  // Enter takes index 0. Escape and the close box take the answer labelled Cancel wherever it
  // stands, so Save, Cancel, Discard gives 1 and not the last index; with OK alone there is none
  // and the result is nullopt.
  std::vector<AnswerCase> cases = {
      {"click first", {"Close", "Cancel"}, [](auto& h) { h.answer("Close"); }, 0},
      {"click cancel", {"Close", "Cancel"}, [](auto& h) { h.answer("Cancel"); }, 1},
      {"enter", {"End session", "Cancel"}, [](auto& h) { h.key("enter"); }, 0},
      {"escape", {"Close", "Cancel"}, [](auto& h) { h.key("escape"); }, 1},
      {"escape, cancel in the middle",
       {"Save", "Cancel", "Discard"},
       [](auto& h) { h.key("escape"); },
       1},
      {"close box", {"Close", "Cancel"}, [](auto& h) { h.click("prompt-close"); }, 1},
      {"escape without a cancel", {"OK"}, [](auto& h) { h.key("escape"); }, std::nullopt},
      {"close box without a cancel",
       {"OK"},
       [](auto& h) { h.click("prompt-close"); },
       std::nullopt},
      {"third answer", {"Save", "Cancel", "Discard"}, [](auto& h) { h.answer("Discard"); }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No case has an index of 99, so a nullopt result must have been written by the callback and
    // is not just the starting value.
    std::optional<size_t> got = 99;
    bool done = false;
    ask(c.answers, &got, &done);
    ASSERT_NE(h->prompt(), nullptr);
    c.act(*h);
    ASSERT_TRUE(h->run_until([&] { return done; }, 5s));
    EXPECT_EQ(got, c.expect);
    EXPECT_EQ(h->prompt(), nullptr) << "an answered prompt goes";
    EXPECT_FALSE(h->find("prompt"));
  }
  // The cases share one window and view, so these counts cover the input of the whole table.
  EXPECT_EQ(view.read(app).keys, 0) << "the prompt's keys never reach the content";
  EXPECT_EQ(view.read(app).clicks, 0);
}

TEST_F(PromptTest, IsModalUntilAnswered) {
  std::optional<size_t> got;
  bool done = false;
  ask({"Close", "Cancel"}, &got, &done);
  // A press on the backdrop, a typed key and a shortcut reach nothing below.
  h->click_at({10, 10});
  h->key("a", "a");
  h->key("ctrl-w");
  // Time for a late answer to arrive; without it the checks below could pass before a wrong one
  // was delivered.
  h->run_for(50ms);
  EXPECT_FALSE(done);
  EXPECT_EQ(view.read(app).clicks, 0);
  EXPECT_EQ(view.read(app).keys, 0);
  ASSERT_NE(h->prompt(), nullptr);
  // Enter with a modifier is not the default answer.
  h->key("shift-enter");
  h->run_for(50ms);
  EXPECT_FALSE(done);
  h->key("enter");
  ASSERT_TRUE(h->run_until([&] { return done; }));
  EXPECT_EQ(got, 0u);
  // Afterwards the content has its keys and clicks back.
  h->click_at({10, 10});
  // Focus is set by hand before typing. The counts of exactly 1 also show that the same click and
  // key, sent earlier under the prompt, were dropped and not held back for later.
  w->focus(view.read(app).focus);
  h->key("a", "a");
  EXPECT_EQ(view.read(app).clicks, 1);
  EXPECT_EQ(view.read(app).keys, 1);
}

TEST_F(PromptTest, PromptsWaitTheirTurn) {
  std::optional<size_t> a, b;
  bool a_done = false, b_done = false;
  ask({"Close", "Cancel"}, &a, &a_done);
  // Called directly because ask() has a fixed title and detail, and this prompt needs its own
  // title and an empty detail.
  w->prompt(PromptLevel::Information, "Second", "", {"OK", "Cancel"})
      .then([&](std::optional<size_t> v) {
        b = v;
        b_done = true;
      });
  h->draw();
  ASSERT_NE(h->prompt(), nullptr);
  // The second prompt is queued, not stacked: the first stays in front until it is answered.
  EXPECT_EQ(h->prompt()->title, "Close this pane?");
  EXPECT_FALSE(h->find("prompt-detail") == nullptr);
  h->answer("Cancel");
  ASSERT_TRUE(h->run_until([&] { return a_done; }));
  EXPECT_EQ(a, 1u);
  // The waiting prompt takes over once the first is answered, with no further call to prompt().
  ASSERT_NE(h->prompt(), nullptr);
  EXPECT_EQ(h->prompt()->title, "Second");
  EXPECT_FALSE(h->find("prompt-detail")) << "an empty detail draws no line";
  EXPECT_TRUE(h->find("prompt-level-information"));
  h->key("enter");
  ASSERT_TRUE(h->run_until([&] { return b_done; }));
  EXPECT_EQ(b, 0u);
}

// Covers both the prompt on show and the one still waiting behind it: closing runs both callbacks
// with nullopt, so code waiting on an answer is not left hanging. The starting 99 proves that each
// value was written.
TEST_F(PromptTest, ClosingTheWindowAnswersNothing) {
  std::optional<size_t> first = 99, second = 99;
  bool first_done = false, second_done = false;
  ask({"Close", "Cancel"}, &first, &first_done);
  ask({"Close", "Cancel"}, &second, &second_done);
  w->close();
  ASSERT_TRUE(h->run_until([&] { return first_done && second_done; }));
  EXPECT_EQ(first, std::nullopt);
  EXPECT_EQ(second, std::nullopt);
}

}  // namespace
}  // namespace desktop::ui
