// The looks a line of running text gives its spans, and which of them take
// clicks: one laid-out text, not an element per span.
#include "desktop/vault/reading_parts.h"

#include <gtest/gtest.h>

namespace desktop::vault {
namespace {

// Sets the palette fields inline_line() reads, plus warning_text, which the docs look below uses
// for inline code.
theme::Palette test_palette() {
  theme::Palette p;
  p.text = ui::rgb(0xdddddd);
  p.accent = ui::rgb(0x3366ff);
  p.hover = ui::rgb(0x333333);
  p.warning_text = ui::rgb(0xddaa22);
  return p;
}

TEST(ReadingParts, EachSpanKindHasItsLookInOneTextAndLinksAndTagsTakeClicks) {
  theme::Palette p = test_palette();
  ui::Hsla accent = p.accent;
  auto k = [](MdSpanKind::Kind kind) {
    MdSpanKind m;
    m.kind = kind;
    return m;
  };
  // These two differ only in their target, which the `faded` callback below compares, so one has
  // to come out live and the other faded.
  MdSpanKind resolved = k(MdSpanKind::WikiLink), missing = k(MdSpanKind::WikiLink);
  resolved.target = "here";
  missing.target = "gone";
  MdSpanKind url = k(MdSpanKind::UrlLink);
  url.url = "https://example.org";
  MdSpanKind tag = k(MdSpanKind::Tag);
  tag.name = "t";
  // Ten one-letter words, one span each on the even bytes.
  std::string s = "a b c d e f g h i j";
  // Word n starts at byte 2n. The odd bytes are spaces outside the spans, and the last word, at
  // byte 18, has no span either.
  std::vector<MdSpan> spans = {{0, 1, k(MdSpanKind::Bold)},
                               {2, 3, k(MdSpanKind::Italic)},
                               {4, 5, k(MdSpanKind::Strike)},
                               {6, 7, k(MdSpanKind::Code)},
                               {8, 9, k(MdSpanKind::Highlight)},
                               {10, 11, url},
                               {12, 13, resolved},
                               {14, 15, missing},
                               {16, 17, tag}};
  ui::Hsla highlight{0.13319f, 0.95816f, 0.53137f, 0.35f};
  struct View {
    const char* name;
    InlineLooks looks;
  };
  InlineLooks docs{.code_color = p.warning_text,
                   .tag_alpha = 0.16f,
                   .faded_alpha = 0.6f,
                   .faded_underline_alpha = 0.25f,
                   .faded_wavy = true};
  // The loop runs once with the default looks and once with every field changed. The wants are
  // worked out from L, so they check that each look reaches its span, not what the defaults are.
  for (const View& view : {View{"vault", InlineLooks{}}, View{"docs", docs}}) {
    const InlineLooks& L = view.looks;
    ui::AnyElement line = inline_line(
        p, s, spans, "line", 14, {}, [](const MdSpanKind& m) { return m.target == "gone"; }, L);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->id, "line");
    ASSERT_EQ(line->children.size(), 1u) << "one laid-out text";
    // The cast gives null if the line's child is some other element, such as a box around the
    // text.
    auto* t = dynamic_cast<ui::TextElement*>(line->children[0].get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text(), s);
    // The run that starts at each byte.
    auto at = [&](size_t byte) -> const ui::TextRun* {
      // Runs carry lengths, not offsets, so a run's start is the sum of the lengths before it.
      // Null means no run starts exactly at that byte, as when two spans were merged into one run.
      size_t pos = 0;
      for (const auto& r : t->runs()) {
        if (pos == byte) return &r;
        pos += r.length;
      }
      return nullptr;
    };
    // The rows below fill these fields by position and leave off the tail, so a new field belongs
    // at the end.
    struct Want {
      size_t byte;
      std::optional<ui::Hsla> color, background, underline_color;
      bool underline = false, wavy = false, strike = false;
      std::optional<float> weight;
      bool italic = false;
    };
    // The live links spell out the 0.4 underline, which InlineLooks cannot change. The last row
    // takes the space at byte 1, which must keep the line's plain look between two styled words.
    std::vector<Want> wants = {
        {0, {}, {}, {}, false, false, false, 700.f},
        {2, {}, {}, {}, false, false, false, {}, true},
        {4, {}, {}, {}, false, false, true},
        {6, L.code_color, p.hover},
        {8, {}, highlight},
        {10, accent, {}, accent.alpha(accent.a * 0.4f), true},
        {12, accent, {}, accent.alpha(accent.a * 0.4f), true},
        {14,
         accent.alpha(accent.a * L.faded_alpha),
         {},
         accent.alpha(accent.a * L.faded_underline_alpha),
         true,
         L.faded_wavy},
        {16, accent, accent.alpha(accent.a * L.tag_alpha)},
        {1, {}, {}, {}},
    };
    for (const Want& w : wants) {
      const ui::TextRun* r = at(w.byte);
      // Has to be an ASSERT, since the checks after it dereference r.
      ASSERT_NE(r, nullptr) << view.name << " " << w.byte;
      EXPECT_EQ(r->length, 1u) << view.name << " " << w.byte;
      EXPECT_EQ(r->color, w.color) << view.name << " " << w.byte;
      EXPECT_EQ(r->background, w.background) << view.name << " " << w.byte;
      EXPECT_EQ(r->underline, w.underline) << view.name << " " << w.byte;
      EXPECT_EQ(r->underline_color, w.underline_color) << view.name << " " << w.byte;
      EXPECT_EQ(r->wavy, w.wavy) << view.name << " " << w.byte;
      EXPECT_EQ(r->strikethrough, w.strike) << view.name << " " << w.byte;
      EXPECT_EQ(r->font_weight, w.weight) << view.name << " " << w.byte;
      EXPECT_EQ(r->font_style == ui::FontStyle::Italic, w.italic) << view.name << " " << w.byte;
      EXPECT_FALSE(r->font_family) << w.byte << ": the font stays the surrounding one";
    }
    // Four of the nine spans take clicks. Their order matters too: the handler gets a position in
    // this list and finds the link or tag by it.
    EXPECT_EQ(t->click_ranges(),
              (std::vector<std::pair<size_t, size_t>>{{10, 11}, {12, 13}, {14, 15}, {16, 17}}));
  }
  // A line with nothing clickable takes no clicks of its own.
  ui::AnyElement plain = inline_line(p, "just words", {}, "plain", 14, {});
  // With no spans there are no ranges, and inline_line() then sets no range handler at all.
  auto* pt = dynamic_cast<ui::TextElement*>(plain->children[0].get());
  ASSERT_NE(pt, nullptr);
  EXPECT_TRUE(pt->click_ranges().empty());
}

TEST(ReadingParts, OnlyWebAndMailAddressesGoToTheSystem) {
  struct Case {
    const char* url;
    bool system;
  };
  // The upper-case scheme passes because the address is lower-cased first. The last case fails
  // because the scheme must stand at the very start, with no space before it.
  for (Case c : {Case{"https://example.org/a", true}, Case{"HTTP://example.org", true},
                 Case{"mailto:someone@example.org", true}, Case{"file:///etc/passwd", false},
                 Case{"javascript:alert(1)", false}, Case{"ftp://example.org", false},
                 Case{"notes/other.md", false}, Case{"", false}, Case{" https://x", false}})
    EXPECT_EQ(system_url(c.url), c.system) << c.url;
}

TEST(ReadingParts, HeadingsTakeTheirViewsSizesAndPadding) {
  struct Case {
    unsigned level;
    HeadingLook look;
    float size, top;
  };
  HeadingLook docs{{24, 20, 17, 15, 15, 15}, 8, 4};
  // Levels 2 and 3 of the docs look lie on either side of the padding switch: 8 for level 2, 4 for
  // level 3. Level 6 reads the last of the sizes.
  for (Case c : {Case{1, {}, 26, 10}, Case{3, {}, 18, 4}, Case{6, {}, 15, 4}, Case{1, docs, 24, 8},
                 Case{2, docs, 20, 8}, Case{3, docs, 17, 4}, Case{5, docs, 15, 4}}) {
    MdHeading h;
    h.level = c.level;
    h.text = "Title";
    // No case expects 0, so a heading that never calls its line builder fails the size check.
    float asked = 0;
    // Takes the place of inline_line() and notes the size it is asked for. Capturing by reference
    // works because heading_block() calls it before returning.
    LineOf line = [&](const std::string& t, const std::vector<MdSpan>&, std::string id,
                      float size) -> ui::AnyElement {
      asked = size;
      return ui::AnyElement(ui::text(t).id(std::move(id)));
    };
    ui::AnyElement e = heading_block(h, "h", line, c.look);
    EXPECT_EQ(asked, c.size) << c.level;
    // Padding and weight are read from the heading's outer box, while the size went to the line
    // inside it.
    EXPECT_EQ(e->style.padding.top, ui::px(c.top)) << c.level;
    EXPECT_EQ(e->style.text.font_weight, 600.f) << c.level;
  }
}

}  // namespace
}  // namespace desktop::vault
