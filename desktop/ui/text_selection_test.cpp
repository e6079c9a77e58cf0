// Selecting rendered Markdown text with the pointer and copying it, through
// the harness.
#include <gtest/gtest.h>

#include "desktop/ui/clipboard.h"
#include "desktop/ui/markdown.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::ui {
namespace {

using testing::show;

struct Shown {
  App app;
  Window* w = nullptr;
  std::unique_ptr<testing::Harness> h;
  std::vector<std::string> clicks;

  explicit Shown(std::string source) {
    w = testing::open_window(app, {400, 300});
    if (!w) return;
    show(app, *w, [this, source](Window&) -> AnyElement {
      Div d = div();
      d.id("root").size_full().bg(rgb(0xffffff)).flex_col().gap(px(20));
      d.child(div()
                  .id("doc")
                  .on_click([this](const ClickEvent&, EventContext&) { clicks.push_back("doc"); })
                  .child(markdown(source, MarkdownStyle{.text = rgb(0x000000)})));
      d.child(div().id("elsewhere").h(px(40)));
      return d;
    });
    h = std::make_unique<testing::Harness>(*w);
    h->draw();
  }
  // The text of the n-th paragraph.
  TextElement* para(size_t n) {
    auto ps = w->find_all("md-p");
    if (n >= ps.size() || ps[n]->children.empty()) return nullptr;
    return dynamic_cast<TextElement*>(ps[n]->children[0].get());
  }
  // A point just right of the caret place before byte i of paragraph n.
  Point before(size_t n, size_t i) {
    Point p = *para(n)->point_for_index(i);
    Point left = i > 0 ? *para(n)->point_for_index(i - 1) : Point{p.x - 8, p.y};
    return {(p.x + left.x) / 2 + 1, p.y};
  }
};

TEST(TextSelection, ADragAcrossMarkdownParagraphsSelectsAndCopiesWhatItCovers) {
  Shown s("First paragraph here.\n\nSecond one.\n");
  ASSERT_TRUE(s.w && s.para(1));
  write_clipboard("before");
  s.h->drag(s.before(0, 6), s.before(1, 6));
  EXPECT_EQ(s.w->selected_text(), "paragraph here.\nSecond");
  EXPECT_TRUE(s.clicks.empty()) << "a drag that selects is no click";
  // Painted: the selection colour over white shows in both paragraphs.
  Hsla shade = rgb(0xb1c5ef);
  EXPECT_TRUE(s.h->shows("md-p", shade, 12));
  EXPECT_TRUE(s.h->key("ctrl-c"));
  EXPECT_EQ(read_clipboard(), "paragraph here.\nSecond");
  // Backwards within one paragraph.
  s.h->drag(s.before(1, 10), s.before(1, 7));
  EXPECT_EQ(s.w->selected_text(), "one");
  // Dragged below the last text: to its end.
  s.h->drag(s.before(0, 16), Point{s.before(1, 1).x, s.h->bounds_of("elsewhere")->bottom() - 2});
  EXPECT_EQ(s.w->selected_text(), "here.\nSecond one.");
}

TEST(TextSelection, APlainClickSelectsNothingAndAPressElsewhereClearsIt) {
  Shown s("Some words to read.\n");
  ASSERT_TRUE(s.w && s.para(0));
  s.h->click_at(s.before(0, 5));
  EXPECT_EQ(s.w->selected_text(), "");
  EXPECT_EQ(s.clicks, std::vector<std::string>{"doc"}) << "a click still reaches the ancestors";
  // A press that moves a pixel or two before it is released is still a
  // click, however close a character boundary lies.
  for (float jitter : {1.f, 2.f}) {
    Point at = s.before(0, 6);
    s.w->dispatch_mouse_move({at, false, {}});
    s.w->dispatch_mouse_down({MouseButton::Left, at, {}, 1});
    s.w->dispatch_mouse_move({{at.x - jitter, at.y}, true, {}});
    s.w->dispatch_mouse_up({MouseButton::Left, {at.x - jitter, at.y}, {}, 1});
    s.h->draw();
    EXPECT_EQ(s.w->selected_text(), "") << jitter;
  }
  EXPECT_EQ(s.clicks, (std::vector<std::string>{"doc", "doc", "doc"}));
  write_clipboard("kept");
  EXPECT_FALSE(s.h->key("ctrl-c")) << "nothing selected: the key goes on";
  EXPECT_EQ(read_clipboard(), "kept");
  s.h->drag(s.before(0, 0), s.before(0, 4));
  EXPECT_EQ(s.w->selected_text(), "Some");
  ASSERT_TRUE(s.h->click("elsewhere"));
  EXPECT_EQ(s.w->selected_text(), "");
  EXPECT_FALSE(s.h->shows("md-p", rgb(0xb1c5ef), 12));
  // Focus moved by the keyboard (another view) drops it too, so Ctrl+C
  // there reaches that view.
  s.h->drag(s.before(0, 0), s.before(0, 4));
  ASSERT_EQ(s.w->selected_text(), "Some");
  FocusHandle other;
  s.w->focus(other);
  EXPECT_EQ(s.w->selected_text(), "");
}

}  // namespace
}  // namespace desktop::ui
