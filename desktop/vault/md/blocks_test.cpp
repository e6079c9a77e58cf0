/*
 * Checks the block reader against tables of short inputs. Most cases turn each block into a
 * one-line text and compare it with its line range, so a wrong cut, kind or range shows up in a
 * single comparison. Rows appear there only as "R"; their markers, indents and spans have a test
 * of their own that looks into the structs. Nested callouts, heading lines and callout headers are
 * also checked directly.
 */
#include "desktop/vault/md/blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace desktop::vault {
namespace {

// A block as a short text: "M:<source>", "H2:<text>", "R", "C:<kind>:<fold>:<title>",
// "E:<t>|<h>|<a>".
std::string show(const MdBlock& b) {
  if (auto* m = std::get_if<MdMarkdown>(&b.v)) return "M:" + m->source;
  if (auto* h = std::get_if<MdHeading>(&b.v)) return "H" + std::to_string(h->level) + ":" + h->text;
  if (std::get_if<MdRows>(&b.v)) return "R";
  if (auto* c = std::get_if<MdCallout>(&b.v))
    return "C:" + c->kind + ":" + c->fold + ":" + c->title;
  // An embed is the one alternative left at this point. If the variant gains another type,
  // std::get throws here until that type has a branch above.
  auto& e = std::get<MdEmbed>(b.v);
  return "E:" + e.target + "|" + e.heading + "|" + e.alias;
}

// The equality lets googletest compare whole vectors of blocks, so a missing or extra block fails
// as well as a wrong one.
struct Shown {
  std::string block;
  LineRange range;
  friend bool operator==(const Shown&, const Shown&) = default;
};

std::vector<Shown> read(std::string_view text) {
  std::vector<Shown> out;
  for (auto& [b, r] : parse_blocks(text)) out.push_back({show(b), r});
  return out;
}

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Shown.
// The range prints as half open, like the parser's own.
void PrintTo(const Shown& s, std::ostream* os) {
  *os << s.block << " [" << s.range.start << "," << s.range.end << ")";
}

struct Case {
  std::string text;
  std::vector<Shown> blocks;
};

TEST(BlockReader, CutsTextIntoBlocksWithLineRanges) {
  const std::vector<Case> cases = {
      {"", {}},
      {"\n\n  \n", {}},
      {"a\r\nb\r\n", {{"M:a\nb\n", {0, 2}}}},
      {"one\n\ntwo\n", {{"M:one\n", {0, 1}}, {"M:two\n", {2, 3}}}},
      // Fences.
      {"```\nx\n```\nafter", {{"M:```\nx\n```\n", {0, 3}}, {"M:after\n", {3, 4}}}},
      {"```\nx\n````\n", {{"M:```\nx\n````\n", {0, 3}}}},
      {"````\nx\n```\n# no\n", {{"M:````\nx\n```\n# no\n", {0, 4}}}},
      {"```\nx\n``` y\n", {{"M:```\nx\n``` y\n", {0, 3}}}},
      {"~~~\nx\n```\n~~~\n", {{"M:~~~\nx\n```\n~~~\n", {0, 4}}}},
      {"```js\n\n# h\n> [!tip]\n", {{"M:```js\n\n# h\n> [!tip]\n", {0, 4}}}},
      // Headings.
      {"## Setup ##", {{"H2:Setup", {0, 1}}}},
      {"    # four", {{"M:    # four\n", {0, 1}}}},
      {"   # Intro", {{"H1:Intro", {0, 1}}}},
      {"p\n# H\nq", {{"M:p\n", {0, 1}}, {"H1:H", {1, 2}}, {"M:q\n", {2, 3}}}},
      // Embeds.
      {"![[Note#Part|Shown]]", {{"E:Note|Part|Shown", {0, 1}}}},
      {"![[]]  ", {{"E:||", {0, 1}}}},
      {"![[A]] more", {{"R", {0, 1}}}},
      {"![[A]]]]", {{"R", {0, 1}}}},
      {"p\n![[A]]", {{"M:p\n", {0, 1}}, {"E:A||", {1, 2}}}},
      // Callouts.
      {"> [!WARNING]", {{"C:warn: :Warning", {0, 1}}}},
      {"> [!faq]- Why?\n> body", {{"C:warn:-:Why?", {0, 2}}}},
      {"> [!custom]", {{"C:note: :Custom", {0, 1}}}},
      {"> [!two words]\n> x", {{"M:> [!two words]\n> x\n", {0, 2}}}},
      {"> [!]", {{"M:> [!]\n", {0, 1}}}},
      {"> [!tip]\n> a\nb", {{"C:tip: :Tip", {0, 2}}, {"M:b\n", {2, 3}}}},
      // Quotes and tables run together; a paragraph after a quote starts anew.
      {"> q\n| a |\nafter", {{"M:> q\n| a |\n", {0, 2}}, {"M:after\n", {2, 3}}}},
      // Rows.
      {"- [ ] buy\n- [x] done #home", {{"R", {0, 2}}}},
      {"- [ ] buy\n- [x] done", {{"M:- [ ] buy\n- [x] done\n", {0, 2}}}},
      {"text ==hi==\nmore\n> q", {{"R", {0, 2}}, {"M:> q\n", {2, 3}}}},
  };
  // The input is printed on failure because the cases have no names.
  for (const Case& c : cases) EXPECT_EQ(read(c.text), c.blocks) << c.text;
}

TEST(BlockReader, CalloutBodiesAndNesting) {
  // The bare ">" turns into a blank line once its mark is removed, which ends the chunk "first".
  // The lines with "> >" keep one mark after the first pass, so the second pass sees a callout of
  // its own. Its body holds a tag and therefore comes out as rows.
  auto blocks = parse_markdown("> [!note] Title\n> first\n>\n> > [!tip]\n> > inner #t\n");
  ASSERT_EQ(blocks.size(), 1u);
  const auto& c = std::get<MdCallout>(blocks[0].v);
  EXPECT_EQ(c.title, "Title");
  ASSERT_EQ(c.body.size(), 2u);
  EXPECT_EQ(show(c.body[0]), "M:first\n");
  const auto& inner = std::get<MdCallout>(c.body[1].v);
  EXPECT_EQ(inner.kind, "tip");
  ASSERT_EQ(inner.body.size(), 1u);
  EXPECT_EQ(show(inner.body[0]), "R");
  // A header with no quoted lines below it is still a callout, with an empty body.
  auto empty = parse_blocks("> [!bug]\n");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_TRUE(std::get<MdCallout>(empty[0].first.v).body.empty());
}

// The tags in the input make the whole paragraph native; without them it would be one Markdown
// chunk and there would be no rows to check.
TEST(BlockReader, RowMarkersIndentsAndContinuations) {
  auto blocks = parse_markdown(
      "first #x\n- [ ] buy\n- [x] done #home\n  - sub\n1) step\n1234567890. long\nplain\n* [X] "
      "Up\n- [ ]");
  ASSERT_EQ(blocks.size(), 1u);
  const auto& rows = std::get<MdRows>(blocks[0].v).rows;
  struct Row {
    std::string marker, text;
    unsigned indent;
  };
  // Nine lines give seven rows. The ten-digit number is too long for a list marker, so that line
  // and "plain" both join the row of "1) step". The last line lacks the space after its box and
  // stays a bullet.
  const std::vector<Row> want = {
      {"", "first #x", 0},
      {"\u2610", "buy", 0},
      {"\u2611", "done #home", 0},
      {"\u2022", "sub", 1},
      {"1.", "step 1234567890. long plain", 0},
      {"\u2611", "Up", 0},
      {"\u2022", "[ ]", 0},
  };
  // A fatal check, since the loop indexes both lists by the same count.
  ASSERT_EQ(rows.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(rows[i].marker, want[i].marker) << i;
    EXPECT_EQ(rows[i].text, want[i].text) << i;
    EXPECT_EQ(rows[i].indent, want[i].indent) << i;
  }
  // The tag of "done #home" is over "#home" in the row's text.
  ASSERT_EQ(rows[2].spans.size(), 1u);
  // "done " is five characters long, so the tag starts at 5, counted in the row's text without its
  // marker.
  EXPECT_EQ(rows[2].spans[0].start, 5u);
  // A continuation's spans move with the text joined before them.
  auto joined = std::get<MdRows>(parse_markdown("a ==b==\nc #d").at(0).v).rows;
  ASSERT_EQ(joined.size(), 1u);
  // The highlight marks are gone from the text, so offsets count in "a b c #d", where "#d" covers
  // 6 to 8.
  EXPECT_EQ(joined[0].text, "a b c #d");
  ASSERT_EQ(joined[0].spans.size(), 2u);
  EXPECT_EQ(joined[0].spans[1].start, 6u);
  EXPECT_EQ(joined[0].spans[1].end, 8u);
}

TEST(BlockReader, HeadingLevelsAndCalloutHeaders) {
  struct H {
    std::string line;
    // 0 stands for a line that is no heading; real levels run from 1 to 6.
    int level;
    std::string words;
  };
  // Among the edges are seven hashes, four leading spaces and a tab after the hash, none of which
  // make a heading. A lone "#" is a heading without words, and hashes in the middle of the words
  // survive.
  for (const H& h : std::vector<H>{{"## Setup ##", 2, "Setup"},
                                   {"#tag", 0, ""},
                                   {"####### x", 0, ""},
                                   {"   # Intro", 1, "Intro"},
                                   {"    # Intro", 0, ""},
                                   {"#", 1, ""},
                                   {"# C#", 1, "C"},
                                   {"#\tx", 0, ""},
                                   {"### a ### b ##", 3, "a ### b"}}) {
    auto r = heading_level(h.line);
    EXPECT_EQ(r ? static_cast<int>(r->level) : 0, h.level) << h.line;
    if (r) {
      EXPECT_EQ(r->words, h.words) << h.line;
    }
  }
  // The leading space is skipped, the kind is lower-cased, and the fold sign counts only directly
  // after the bracket, so it does not end up in the title.
  auto c = parse_callout(" [!Danger]+ Hot");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, "danger");
  EXPECT_EQ(c->fold, '+');
  EXPECT_EQ(c->title, "Hot");
  // One header never closes its bracket, the other has a dot in its kind word.
  EXPECT_FALSE(parse_callout("[!no"));
  EXPECT_FALSE(parse_callout("[!a.b]"));
  // One word for each style, then a word the table does not know, which falls back to "note".
  for (auto [w, k] : std::vector<std::pair<std::string, std::string>>{{"tldr", "tip"},
                                                                      {"success", "ok"},
                                                                      {"attention", "warn"},
                                                                      {"missing", "bad"},
                                                                      {"cite", "quote"},
                                                                      {"note", "note"},
                                                                      {"whatever", "note"}}) {
    EXPECT_EQ(callout_kind(w), k) << w;
  }
}

}  // namespace
}  // namespace desktop::vault
