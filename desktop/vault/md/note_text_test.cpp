/*
 * Covers the note text helpers, and also the trimming functions, which are checked against the
 * plain decoder-based versions. Most tests run small tables whose rows sit on either side of a
 * rule, such as 64 and 65 characters. Expected strings are exact down to the last line feed,
 * because callers get these texts back as written.
 */
#include "desktop/vault/md/note_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/runes.h"
#include "desktop/vault/md/text_rules.h"

namespace desktop::vault {
namespace {

// Trimming from the end gives what the walk from the start gives, for ASCII
// and other white space, and for bad bytes near the end.
TEST(TextRules, TrimEndsAsTheRuneWalkDoes) {
  // The rows mix ends that can be trimmed byte by byte with ends that need decoding. "a\x85" ends
  // in a stray byte, while "a\xc2\x85 " holds the encoded character U+0085 followed by a space, so
  // the two must not be treated alike.
  const std::vector<std::string> cases = {"",
                                          "   ",
                                          "a",
                                          "a  ",
                                          " a\t\n\r ",
                                          "\t\n",
                                          "a\u00a0",
                                          "\u00a0a\u00a0 ",
                                          "a\u3000",
                                          "a \u2003 ",
                                          "\u00e9",
                                          "\u00e9 ",
                                          "x\xe2\x82 ",
                                          "\xe2 \x82",
                                          "x\xc3",
                                          "\xff  ",
                                          "a\x85",
                                          "a\xc2\x85 ",
                                          "a\xe2\x80\xa8"};
  for (const std::string& c : cases) {
    // The expected value comes from the rune functions themselves, so the test asks for agreement
    // and does not spell out results.
    EXPECT_EQ(trim_end(c), base::runes::trim_right(c)) << c;
    EXPECT_EQ(trim(c), base::runes::trim(c)) << c;
  }
}

TEST(NoteText, OutlineSkipsCalloutBodies) {
  // The blocks are the text, "One", the callout and "Two", at 0 to 3. The heading inside the
  // callout belongs to block 2, so the outline jumps from block 1 to block 3.
  auto blocks = parse_markdown("text\n# One\n> [!note]\n> # inside\n\n## Two\n");
  auto outline = heading_outline(blocks);
  // ASSERT stops the test here, since the lines below index into the outline.
  ASSERT_EQ(outline.size(), 2u);
  EXPECT_EQ(outline[0].text, "One");
  EXPECT_EQ(outline[0].block, 1u);
  EXPECT_EQ(outline[1].level, 2u);
  EXPECT_EQ(outline[1].block, 3u);
}

TEST(NoteText, HeadingSections) {
  std::string text = "# A\nx\n## B\ny\n# C\n";
  struct Case {
    std::string name;
    std::optional<std::string> section;
  };
  // "a" runs across the deeper "## B" and stops at "# C", whereas "B" stops at "# C" because that
  // level is higher. A name that matches nothing gives no value, not an empty text.
  for (const Case& c : std::vector<Case>{
           {"a", "# A\nx\n## B\ny\n"}, {" B ", "## B\ny\n"}, {"c", "# C\n"}, {"d", std::nullopt}}) {
    EXPECT_EQ(heading_section(text, c.name), c.section) << c.name;
  }
  // The search ignores the bold markers, but the returned section keeps them.
  EXPECT_EQ(heading_section("# **Setup**\nrun\n", "setup"), "# **Setup**\nrun\n");
}

TEST(NoteText, LineRanges) {
  EXPECT_EQ(line_range_text("a\nb\nc\n", 1, 3), "b\nc");
  EXPECT_EQ(line_range_text("a\nb\nc\n", 5, 9), "");
  // Only line feeds are stripped at the end, so the last carriage return stays.
  EXPECT_EQ(line_range_text("a\r\nb\r\n", 0, 2), "a\r\nb\r");
  struct Case {
    size_t start, end;
    std::string with, want;
  };
  for (const Case& c : std::vector<Case>{{1, 2, "X", "a\nX\nc"},
                                         {1, 3, "X", "a\nX"},
                                         {1, 2, "", "a\nc"},
                                         {0, 0, "top\n", "top\na\nb\nc"},
                                         {3, 3, "end", "a\nb\ncend"},
                                         {2, 1, "Y", "a\nb\nY\nc"}}) {
    EXPECT_EQ(replace_line_range("a\nb\nc", c.start, c.end, c.with), c.want)
        << c.start << "," << c.end;
  }
}

TEST(NoteText, FolderPaths) {
  struct Case {
    std::string typed;
    std::optional<std::string> want;
  };
  std::string nine = "1/2/3/4/5/6/7/8/9";
  // In the first row the backslash becomes a slash, which leaves a blank part between "a" and "b"
  // that is dropped. Empty input and bare slashes give an empty path, which differs from a
  // refusal.
  for (const Case& c : std::vector<Case>{{"  a / \\ b/", "a/b"},
                                         {"a/./b", std::nullopt},
                                         {"a/../b", std::nullopt},
                                         {nine, std::nullopt},
                                         {"1/2/3/4/5/6/7/8", "1/2/3/4/5/6/7/8"},
                                         {std::string(65, 'x'), std::nullopt},
                                         {std::string(64, 'x'), std::string(64, 'x')},
                                         {"a\x01", std::nullopt},
                                         {"", ""},
                                         {"///", ""}}) {
    EXPECT_EQ(normalize_folder_path(c.typed), c.want) << c.typed;
  }
  // 255 bytes pass, 256 do not.
  std::string at_limit = std::string(63, 'a') + "/" + std::string(63, 'b') + "/" +
                         std::string(63, 'c') + "/" + std::string(63, 'd');
  // Four parts of 63 and three slashes make 252 + 3 = 255. No part reaches the limit of 64
  // characters, so the total length alone decides.
  ASSERT_EQ(at_limit.size(), 255u);
  EXPECT_EQ(normalize_folder_path(at_limit), at_limit);
  // Five short parts are within the limit of eight, so this refusal comes from the byte length.
  EXPECT_EQ(normalize_folder_path(at_limit + "/e"), std::nullopt);
  EXPECT_EQ(folder_ancestors("/a//b/"), (std::vector<std::string>{"a", "a/b"}));
  EXPECT_TRUE(folder_ancestors("").empty());
}

TEST(NoteText, FileTreeOrdersFoldersAndItems) {
  // Within "a" the titles "Alpha" and "alpha" tie once lowered, so the newer one, index 2 with 9,
  // goes before index 1 with 1, and "beta" follows. That gives 2, 1, 0.
  std::vector<TreeItem> items = {
      {"beta", "a", 5}, {"Alpha", "a", 1}, {"alpha", "a", 9}, {"top", "", 0}};
  // "Docs" and "docs" are separate folders, as names are matched exactly, yet they tie when sorted
  // and keep this order. "B" comes first here but sorts after "a".
  std::vector<std::string> folders = {"B", "a", "a/c", "Docs", "docs"};
  FileTreeNode root = build_file_tree(items, folders);
  ASSERT_EQ(root.children.size(), 4u);
  EXPECT_EQ(root.children[0].name, "a");
  EXPECT_EQ(root.children[1].name, "B");
  EXPECT_EQ(root.children[2].name, "Docs");
  EXPECT_EQ(root.children[3].name, "docs");
  EXPECT_EQ(root.items, (std::vector<size_t>{3}));
  const FileTreeNode& a = root.children[0];
  ASSERT_EQ(a.children.size(), 1u);
  EXPECT_EQ(a.children[0].path, "a/c");
  EXPECT_EQ(a.items, (std::vector<size_t>{2, 1, 0}));
}

}  // namespace
}  // namespace desktop::vault
