/*
 * Checks the inline reader through its public functions. A table compares the exact text and spans
 * for a range of sources, direct calls cover splitting and showing wikilinks, and a timed test
 * feeds long lines of unpaired markers. Spans are compared whole and in order, so a change in the
 * order in which the reader emits them fails here even if the ranges stay right.
 */
#include "desktop/vault/md/inline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace desktop::vault {
namespace {

using K = MdSpanKind;

// The string fields stay empty, and equality compares them too, so a stray url or name on a styled
// span fails the case.
MdSpan span(size_t s, size_t e, K::Kind k) {
  return {s, e, {.kind = k}};
}
MdSpan wiki(size_t s, size_t e, std::string t, std::string h, std::string a) {
  return {s,
          e,
          {.kind = K::WikiLink,
           .target = std::move(t),
           .heading = std::move(h),
           .alias = std::move(a)}};
}
MdSpan url(size_t s, size_t e, std::string u) {
  return {s, e, {.kind = K::UrlLink, .url = std::move(u)}};
}
// The range covers the "#" but the name leaves it out: "#tag" is 0 to 4 with the name "tag".
MdSpan tag(size_t s, size_t e, std::string n) {
  return {s, e, {.kind = K::Tag, .name = std::move(n)}};
}

struct Case {
  std::string src;
  std::string text;
  std::vector<MdSpan> spans;
};

TEST(InlineReader, MarkersLinksTagsAndEscapes) {
  // Nested styles show up as split spans: in "**a *b* c**" the Bold range is cut into 0 to 2, 2 to
  // 3 and 3 to 5, with Italic added on the middle one.
  const std::vector<Case> cases = {
      {"a **b** c", "a b c", {span(2, 3, K::Bold)}},
      {"**a *b* c**",
       "a b c",
       {span(0, 2, K::Bold), span(2, 3, K::Bold), span(2, 3, K::Italic), span(3, 5, K::Bold)}},
      {"** x**", "** x**", {}},
      {"**x **", "**x **", {}},
      {"****", "****", {}},
      {"snake__case__name", "snakecasename", {span(5, 9, K::Bold)}},
      {"~~gone~~ ==hi==", "gone hi", {span(0, 4, K::Strike), span(5, 7, K::Highlight)}},
      {"`word`", "word", {span(0, 4, K::Code)}},
      {"``a ` b``", "a ` b", {span(0, 5, K::Code)}},
      {"` x `", "x", {span(0, 1, K::Code)}},
      {"` `", " ", {span(0, 1, K::Code)}},
      {"**`c`**", "c", {span(0, 1, K::Code)}},
      {"``x`", "`x", {span(1, 2, K::Code)}},
      {"```a``", "`a", {span(1, 2, K::Code)}},
      {"\\*not italic\\*", "*not italic*", {}},
      {"\\a", "\\a", {}},
      {"[[Note#Part|Shown]]", "Shown", {wiki(0, 5, "Note", "Part", "Shown")}},
      {"[[Note#Part]]", "Note \u203a Part", {wiki(0, 13, "Note", "Part", "")}},
      {"[[#Part]]", "Part", {wiki(0, 4, "", "Part", "")}},
      {"[[]]", "[[]]", {}},
      {"[[a[b]]", "[[a[b]]", {}},
      {"x ![[Pic]] y", "x Pic y", {wiki(2, 5, "Pic", "", "")}},
      {"**[[A]]**", "A", {wiki(0, 1, "A", "", ""), span(0, 1, K::Bold)}},
      {"[site](<page.md>)", "site", {url(0, 4, "page.md")}},
      {"[](x)", "", {}},
      {"[a [b](c)", "[a b", {url(3, 4, "c")}},
      {"![alt](p.png)", "!alt", {url(1, 4, "p.png")}},
      {"#tag", "#tag", {tag(0, 4, "tag")}},
      {"x #a/b-c_d", "x #a/b-c_d", {tag(2, 10, "a/b-c_d")}},
      {"#\xc3\xbc"
       "ber",
       "#\xc3\xbc"
       "ber",
       {tag(0, 6,
            "\xc3\xbc"
            "ber")}},
      {"a#b", "a#b", {}},
      {"#123", "#123", {}},
      {"#", "#", {}},
      {"#1st", "#1st", {tag(0, 4, "1st")}},
      {"**#x**", "#x", {tag(0, 2, "x")}},
      {"[[a|]]", "a", {wiki(0, 1, "a", "", "")}},
      {"[[#]]", "", {wiki(0, 0, "", "", "")}},
  };
  // EXPECT keeps the loop going after a mismatch, and the streamed source tells which row failed.
  for (const Case& c : cases) {
    InlineText t = inline_text(c.src);
    EXPECT_EQ(t.text, c.text) << c.src;
    EXPECT_EQ(t.spans, c.spans) << c.src;
  }
}

TEST(InlineReader, SplitsWikilinksAndShowsThem) {
  // Only the first bar separates, so the second one remains part of the alias.
  EXPECT_EQ(split_wikilink(" a | b | c"), (WikiRef{"a", "", "b | c"}));
  EXPECT_EQ(split_wikilink("a#b#c"), (WikiRef{"a", "b#c", ""}));
  EXPECT_EQ(split_wikilink("Note#Part|Shown"), (WikiRef{"Note", "Part", "Shown"}));
  EXPECT_EQ(link_display_text("", "", ""), "");
  EXPECT_EQ(link_display_text("T", "", ""), "T");
  EXPECT_EQ(link_display_text("T", "H", ""), "T \u203a H");
  EXPECT_EQ(link_display_text("", "H", ""), "H");
  EXPECT_EQ(link_display_text("T", "H", "A"), "A");
}

// Markers without partners are read one by one; each forward search must
// remember its answer or a long line of them takes quadratic time.
TEST(InlineReader, UnpairedMarkersReadInLinearTime) {
  // These units reach different searches. "[a](" finds its middle but no ")", and the single
  // backtick forms one huge run that must not be counted anew at each step.
  for (std::string unit : {"[[", "![[", "`", "[", "**", "*", "[a](", "~~", "#"}) {
    std::string line;
    while (line.size() < 400'000) line += unit;
    auto start = std::chrono::steady_clock::now();
    // The closing "]]" gives the wikilink search a match at the far end, so a remembered position
    // is exercised and not just a remembered failure.
    InlineText t = inline_text(line + "]]");
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(t.text.empty()) << unit;
    // A quadratic reading of 400 KB takes minutes; a linear one milliseconds.
    EXPECT_LT(took, std::chrono::seconds(10)) << unit;
  }
}

}  // namespace
}  // namespace desktop::vault
