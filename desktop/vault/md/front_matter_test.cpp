/*
 * Checks the front matter reader with a table of whole notes, each giving the entries, the body
 * and the line the body starts on. A second test joins front matter tags with those in the text,
 * which also runs the block reader.
 */
#include "desktop/vault/md/front_matter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace desktop::vault {

// This sits outside the unnamed namespace because googletest looks it up in the namespace of
// FrontEntry. "[" marks a list and "=" a scalar.
void PrintTo(const FrontEntry& e, std::ostream* os) {
  *os << e.key << (e.is_list ? "[" : "=");
  for (const auto& v : e.values) *os << v << ",";
}

namespace {

struct Case {
  std::string text;
  std::vector<FrontEntry> entries;
  std::string body;
  size_t lines;
};

TEST(FrontMatter, ReadsEntriesAndFindsTheBody) {
  // The first three texts have no valid front matter, so they come back whole as the body with
  // line count 0. The others cover both closing marks, both list forms and lines that are skipped.
  const std::vector<Case> cases = {
      {"\n---\na: b\n---\n", {}, "\n---\na: b\n---\n", 0},
      {"  ---\na: b\n---\n", {}, "  ---\na: b\n---\n", 0},
      {"---\na: b\n", {}, "---\na: b\n", 0},
      {"---\ntitle: Hello\n---\nBody", {{"title", {"Hello"}, false}}, "Body", 3},
      {"---\r\ntitle: Hello\r\n---\r\nBody", {{"title", {"Hello"}, false}}, "Body", 3},
      {"---\n...\nrest", {}, "rest", 2},
      {"---\ntags: [a, 'b', '', c]\n---", {{"tags", {"a", "b", "c"}, true}}, "", 2},
      {"---\ntags: []\n---\n", {{"tags", {}, true}}, "", 3},
      {"---\ntags:\n  - one\n# note\n- two\n---\n", {{"tags", {"one", "two"}, true}}, "", 6},
      {"---\nx: 1\n- y\n---\n", {{"x", {"1"}, false}}, "", 4},
      {"---\naliases: 'My Note'\nx: 'a\nurl: a:b\n---\n",
       {{"aliases", {"My Note"}, false}, {"x", {"'a"}, false}, {"url", {"a:b"}, false}},
       "",
       5},
      {"---\n  indented: 1\n# comment\n: value\nnocolon\nk: \"q\"\n---\n",
       {{"k", {"q"}, false}},
       "",
       7},
      {"---\nk: v\n---   \nB", {{"k", {"v"}, false}}, "B", 3},
  };
  for (const Case& c : cases) {
    // The body points into c.text, which lives in the table for as long as fm is used.
    FrontMatter fm = parse_front_matter(c.text);
    EXPECT_EQ(fm.entries, c.entries) << c.text;
    EXPECT_EQ(fm.body, c.body) << c.text;
    EXPECT_EQ(front_matter_line_count(c.text), c.lines) << c.text;
  }
  EXPECT_EQ(unquote_value(" \"a\" "), "a");
  EXPECT_EQ(unquote_value("'"), "'");
  EXPECT_EQ(unquote_value("'a\""), "'a\"");
}

TEST(FrontMatter, NoteTagsJoinFrontMatterAndText) {
  // "#Work" loses its hash, "##" vanishes, and the "#work" in the text repeats an entry already
  // there, leaving three tags.
  std::string text = "---\ntags: ['#Work', work, '##']\n---\nsome #work and #new\n";
  FrontMatter fm = parse_front_matter(text);
  EXPECT_EQ(note_tags(fm.entries, parse_markdown(fm.body)),
            (std::vector<std::string>{"Work", "work", "new"}));

  // The plain quote and the code block stay raw Markdown, so their tags are missing from the
  // result.
  auto blocks = parse_markdown(
      "> [!note]\n> in #callout\n\n> plain #quoted\n\n# Head #h\n\n```\n#code\n```\n");
  EXPECT_EQ(note_tags({}, blocks), (std::vector<std::string>{"callout", "h"}));

  EXPECT_EQ(note_tags({{"tag", {"a"}, false}, {"Tags", {"b"}, true}}, {}),
            (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace desktop::vault
