// The looks a line of running text gives its spans, and which of them take
// clicks: one laid-out text, not an element per span.
#include "desktop/vault/reading_parts.h"

#include <gtest/gtest.h>

namespace desktop::vault {
namespace {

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
  MdSpanKind resolved = k(MdSpanKind::WikiLink), missing = k(MdSpanKind::WikiLink);
  resolved.target = "here";
  missing.target = "gone";
  MdSpanKind url = k(MdSpanKind::UrlLink);
  url.url = "https://example.org";
  MdSpanKind tag = k(MdSpanKind::Tag);
  tag.name = "t";
  // Ten one-letter words, one span each on the even bytes.
  std::string s = "a b c d e f g h i j";
  std::vector<MdSpan> spans = {{0, 1, k(MdSpanKind::Bold)},
                               {2, 3, k(MdSpanKind::Italic)},
                               {4, 5, k(MdSpanKind::Strike)},
                               {6, 7, k(MdSpanKind::Code)},
                               {8, 9, k(MdSpanKind::Highlight)},
                               {10, 11, url},
                               {12, 13, resolved},
                               {14, 15, missing},
                               {16, 17, tag}};
  ui::AnyElement line = inline_line(p, s, spans, "line", 14, {},
                                    [](const MdSpanKind& m) { return m.target == "gone"; });
  ASSERT_TRUE(line);
  EXPECT_EQ(line->id, "line");
  ASSERT_EQ(line->children.size(), 1u) << "one laid-out text";
  auto* t = dynamic_cast<ui::TextElement*>(line->children[0].get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->text(), s);
  // The run that starts at each byte.
  auto at = [&](size_t byte) -> const ui::TextRun* {
    size_t pos = 0;
    for (const auto& r : t->runs()) {
      if (pos == byte) return &r;
      pos += r.length;
    }
    return nullptr;
  };
  struct Want {
    size_t byte;
    std::optional<ui::Hsla> color, background, underline_color;
    bool underline = false, wavy = false, strike = false;
    std::optional<float> weight;
    bool italic = false;
  };
  ui::Hsla highlight{0.13319f, 0.95816f, 0.53137f, 0.35f};
  std::vector<Want> wants = {
      {0, {}, {}, {}, false, false, false, 700.f},
      {2, {}, {}, {}, false, false, false, {}, true},
      {4, {}, {}, {}, false, false, true},
      {6, p.warning_text, p.hover},
      {8, {}, highlight},
      {10, accent, {}, accent.alpha(accent.a * 0.4f), true},
      {12, accent, {}, accent.alpha(accent.a * 0.4f), true},
      {14, accent.alpha(accent.a * 0.6f), {}, accent.alpha(accent.a * 0.25f), true, true},
      {16, accent, accent.alpha(accent.a * 0.16f)},
      {1, {}, {}, {}},
  };
  for (const Want& w : wants) {
    const ui::TextRun* r = at(w.byte);
    ASSERT_NE(r, nullptr) << w.byte;
    EXPECT_EQ(r->length, 1u) << w.byte;
    EXPECT_EQ(r->color, w.color) << w.byte;
    EXPECT_EQ(r->background, w.background) << w.byte;
    EXPECT_EQ(r->underline, w.underline) << w.byte;
    EXPECT_EQ(r->underline_color, w.underline_color) << w.byte;
    EXPECT_EQ(r->wavy, w.wavy) << w.byte;
    EXPECT_EQ(r->strikethrough, w.strike) << w.byte;
    EXPECT_EQ(r->font_weight, w.weight) << w.byte;
    EXPECT_EQ(r->font_style == ui::FontStyle::Italic, w.italic) << w.byte;
    EXPECT_FALSE(r->font_family) << w.byte << ": the font stays the surrounding one";
  }
  EXPECT_EQ(t->click_ranges(),
            (std::vector<std::pair<size_t, size_t>>{{10, 11}, {12, 13}, {14, 15}, {16, 17}}));
  // A line with nothing clickable takes no clicks of its own.
  ui::AnyElement plain = inline_line(p, "just words", {}, "plain", 14, {});
  auto* pt = dynamic_cast<ui::TextElement*>(plain->children[0].get());
  ASSERT_NE(pt, nullptr);
  EXPECT_TRUE(pt->click_ranges().empty());
}

TEST(ReadingParts, OnlyWebAndMailAddressesGoToTheSystem) {
  struct Case {
    const char* url;
    bool system;
  };
  for (Case c : {Case{"https://example.org/a", true}, Case{"HTTP://example.org", true},
                 Case{"mailto:someone@example.org", true}, Case{"file:///etc/passwd", false},
                 Case{"javascript:alert(1)", false}, Case{"ftp://example.org", false},
                 Case{"notes/other.md", false}, Case{"", false}, Case{" https://x", false}})
    EXPECT_EQ(system_url(c.url), c.system) << c.url;
}

}  // namespace
}  // namespace desktop::vault
