#include "desktop/ui/markdown.h"

#include <gtest/gtest.h>

#include "desktop/ui/kit.h"
#include "desktop/ui/layout.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/testing/opened_urls.h"
#include "desktop/ui/window.h"

namespace desktop::ui {
namespace {

void collect(Element& e, std::string_view id, std::vector<Element*>& out) {
  if (e.id == id) out.push_back(&e);
  for (auto& c : e.children) collect(*c, id, out);
}
std::vector<Element*> all(Element& root, std::string_view id) {
  std::vector<Element*> out;
  collect(root, id, out);
  return out;
}
std::string text_in(Element& e) {
  if (auto* t = dynamic_cast<TextElement*>(&e)) return t->text();
  std::string s;
  for (auto& c : e.children) {
    if (!s.empty() && dynamic_cast<TextElement*>(c.get()) == nullptr) s += "|";
    s += text_in(*c);
  }
  return s;
}

TEST(Markdown, BlocksBecomeElements) {
  AnyElement md = markdown(
      "# Title\n\nSome *emph* and **strong** `code` ~~gone~~ https://example.org\n\n"
      "- one\n- [x] done\n- [ ] todo\n\n1. first\n2. second\n\n> quoted\n\n```\nline 1\nline "
      "2\n```\n\n---\n\n"
      "| a | b |\n|---|---|\n| 1 | 2 |\n\n<script>alert(1)</script>\n");
  ASSERT_TRUE(md);
  EXPECT_EQ(md->id, "markdown");
  ASSERT_EQ(all(*md, "md-h1").size(), 1u);
  EXPECT_EQ(text_in(*all(*md, "md-h1")[0]), "Title");
  auto paras = all(*md, "md-p");
  ASSERT_GE(paras.size(), 1u);
  EXPECT_EQ(text_in(*paras[0]), "Some emph and strong code gone https://example.org");
  auto items = all(*md, "md-item");
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(text_in(*items[0]), "\u2022|one");
  EXPECT_EQ(text_in(*items[1]), "\u2611|done");
  EXPECT_EQ(text_in(*items[2]), "\u2610|todo");
  EXPECT_EQ(text_in(*items[4]), "2.|second");
  EXPECT_EQ(all(*md, "md-quote").size(), 1u);
  auto code = all(*md, "md-code");
  ASSERT_EQ(code.size(), 1u);
  EXPECT_EQ(code[0]->children.size(), 2u) << "one text per code line";
  EXPECT_EQ(all(*md, "md-rule").size(), 1u);
  EXPECT_EQ(all(*md, "md-row").size(), 2u);
  EXPECT_EQ(all(*md, "md-cell").size(), 4u);
  auto html = all(*md, "md-html");
  ASSERT_EQ(html.size(), 1u);
  EXPECT_EQ(text_in(*html[0]), "<script>alert(1)</script>\n") << "raw HTML stays text";

  // It lays out like any tree: the blocks stack.
  prepare_tree(*md, TextStyle{}, 16);
  LayoutContext cx;
  layout_tree(*md, {{0, 0}, {400, 2000}}, cx);
  EXPECT_LT(all(*md, "md-h1")[0]->bounds.bottom(), paras[0]->bounds.top());
}

// Web links take clicks and open in the browser; other targets stay text.
TEST(Markdown, WebLinksOpenOnAClick) {
  App app;
  kit::init(app);
  Window* w = testing::open_window(app, {600, 300});
  ASSERT_NE(w, nullptr);
  testing::show(app, *w, [](Window&) {
    return AnyElement(div().id("box").size_full().flex_col().child(
        markdown("See [the **site**](https://example.org/a) or [a note](notes/x.md), "
                 "<https://example.org/b> and mail [us](MAILTO:a@example.org).")));
  });
  testing::Harness h(*w);
  h.draw();
  auto paras = all(*w->find("box"), "md-p");
  ASSERT_EQ(paras.size(), 1u);
  auto* t = dynamic_cast<TextElement*>(paras[0]->children[0].get());
  ASSERT_NE(t, nullptr);
  // "the site" is one range across its two looks; the note's link none.
  ASSERT_EQ(t->click_ranges().size(), 3u);
  EXPECT_EQ(t->text().substr(t->click_ranges()[0].first,
                             t->click_ranges()[0].second - t->click_ranges()[0].first),
            "the site");
  testing::OpenedUrls opened;
  for (size_t r = 0; r < 3; ++r) EXPECT_TRUE(h.click_range("md-p", r)) << r;
  EXPECT_EQ(opened.urls, (std::vector<std::string>{"https://example.org/a", "https://example.org/b",
                                                   "MAILTO:a@example.org"}));
}

// A caller that takes links gets every link's click first: the ones it
// takes go no further, web links it leaves open in the browser, and a link
// to anything else it leaves does nothing.
TEST(Markdown, TheCallerTakesTheLinksItKnows) {
  App app;
  kit::init(app);
  Window* w = testing::open_window(app, {600, 300});
  ASSERT_NE(w, nullptr);
  std::vector<std::string> asked;
  MarkdownStyle st;
  st.on_link = [&asked](std::string_view url, const ClickEvent&, EventContext&) {
    asked.emplace_back(url);
    return url.ends_with(".md#Goals");
  };
  testing::show(app, *w, [st](Window&) {
    return AnyElement(div().id("box").size_full().flex_col().child(
        markdown("See [the goals](plan.md#Goals), [the site](https://example.org/a) and "
                 "[a file](notes/x.txt).",
                 st)));
  });
  testing::Harness h(*w);
  h.draw();
  testing::OpenedUrls opened;
  for (size_t r = 0; r < 3; ++r) EXPECT_TRUE(h.click_range("md-p", r)) << r;
  EXPECT_EQ(asked,
            (std::vector<std::string>{"plan.md#Goals", "https://example.org/a", "notes/x.txt"}));
  EXPECT_EQ(opened.urls, (std::vector<std::string>{"https://example.org/a"}));
}

// A list measured for its widest line (in a row, say) keeps its text: each
// item's words have their width and one line's height.
TEST(Markdown, ListsInARowKeepTheirWords) {
  AnyElement row = div().flex_row().child(markdown("- alpha words\n- beta\n"));
  prepare_tree(*row, TextStyle{}, 16);
  LayoutContext cx;
  layout_tree(*row, {{0, 0}, {600, 400}}, cx);
  auto items = all(*row, "md-item");
  ASSERT_EQ(items.size(), 2u);
  for (Element* item : items) {
    ASSERT_EQ(item->children.size(), 2u);
    EXPECT_GT(item->children[1]->bounds.size.width, 20) << text_in(*item);
    EXPECT_LT(item->children[1]->bounds.size.height, 30) << text_in(*item);
  }
}

TEST(Markdown, EmptyAndHostileInputDoNotBreak) {
  for (const char* src :
       {"", "\n\n\n", "|||\n|-|\n", "[x](javascript:alert(1))", "*****", "\xff\xfe bad utf8"}) {
    AnyElement md = markdown(src);
    ASSERT_TRUE(md) << src;
    prepare_tree(*md, TextStyle{}, 16);
    LayoutContext cx;
    layout_tree(*md, {{0, 0}, {300, 300}}, cx);
  }
}

// The memo parses a source once and builds its elements in each style asked
// for; it keeps the sources drawn most recently, as many as its capacity.
TEST(Markdown, AMemoParsesEachSourceOnce) {
  const std::string answer = "# Plan\n\nSee [the docs](https://example.org) and `make`.";
  MarkdownMemo memo(2);
  AnyElement first = memo.element(answer);
  AnyElement again = memo.element(answer);
  EXPECT_EQ(memo.parses(), 1u);
  AnyElement fresh = markdown(answer);
  EXPECT_EQ(text_in(*again), text_in(*fresh));
  EXPECT_EQ(text_in(*first), text_in(*fresh));

  // Another style, no new parse: the link takes the style's colour.
  MarkdownStyle blue;
  blue.link = rgb(0x1020f0);
  AnyElement styled = memo.element(answer, blue);
  EXPECT_EQ(memo.parses(), 1u);
  auto paras = all(*styled, "md-p");
  ASSERT_EQ(paras.size(), 1u);
  auto* t = dynamic_cast<TextElement*>(paras[0]->children[0].get());
  ASSERT_NE(t, nullptr);
  bool linked = false;
  for (const auto& r : t->runs())
    if (r.underline) linked = r.color && *r.color == blue.link;
  EXPECT_TRUE(linked);

  // Two more sources push the oldest out; the newer one stays.
  memo.element("one");
  memo.element("two");
  EXPECT_EQ(memo.parses(), 3u);
  memo.element("one");
  EXPECT_EQ(memo.parses(), 3u);
  memo.element(answer);
  EXPECT_EQ(memo.parses(), 4u);
}

}  // namespace
}  // namespace desktop::ui
