#include <gtest/gtest.h>

#include "desktop/terminal/vt/term.h"
#include "desktop/terminal/vt/testing.h"

namespace desktop::terminal {
namespace {

struct VtSelection : ::testing::Test {
  NullListener none;
  Term term{TermConfig{}, 8, 4, &none};
};

TEST_F(VtSelection, SimpleSelectionBySidesOfCells) {
  term.feed("hello world");  // wraps after "hello wo"
  struct Case {
    Point a;
    Side as;
    Point b;
    Side bs;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {{0, 0}, Side::Left, {0, 4}, Side::Right, "hello"},
      {{0, 4}, Side::Right, {0, 0}, Side::Left, "hello"},      // dragged backwards
      {{0, 0}, Side::Right, {0, 4}, Side::Right, "ello"},      // starts after the first cell
      {{0, 0}, Side::Left, {0, 4}, Side::Left, "hell"},        // ends before the last
      {{0, 2}, Side::Left, {0, 2}, Side::Left, std::nullopt},  // a press without movement
      {{0, 2}, Side::Left, {0, 2}, Side::Right, "l"},
      {{0, 6}, Side::Left, {1, 2}, Side::Right, "world"},  // across the soft wrap, joined
  };
  for (const auto& c : cases) {
    term.selection().start(SelectionKind::Simple, c.a, c.as);
    term.selection().update(c.b, c.bs);
    EXPECT_EQ(term.selection().text(), c.text) << c.a.column << " " << c.b.column;
  }
}

TEST_F(VtSelection, WrappedLinesJoinAndHardBreaksKeepTheirNewline) {
  term.feed("abcdefghij\r\nxy   \r\n");
  term.selection().start(SelectionKind::Simple, {0, 0}, Side::Left);
  term.selection().update({2, 7}, Side::Right);
  EXPECT_EQ(term.selection().text(), "abcdefghij\nxy");
}

TEST_F(VtSelection, WideCharactersAreSelectedWhole) {
  term.feed(
      "a\xe4\xb8\xad"
      "b\xe6\x96\x87");  // a 中 b 文
  // From the right half of 中 to the right half of 文.
  term.selection().start(SelectionKind::Simple, {0, 2}, Side::Left);
  term.selection().update({0, 5}, Side::Left);
  auto range = term.selection().range();
  ASSERT_TRUE(range);
  EXPECT_EQ(range->start, (Point{0, 1}));
  EXPECT_EQ(range->end, (Point{0, 5}));
  EXPECT_EQ(term.selection().text(),
            "\xe4\xb8\xad"
            "b\xe6\x96\x87");
}

TEST_F(VtSelection, SemanticSelectionStopsAtSeparators) {
  term.feed("ls (foo.txt)\r\n");
  term.selection().start(SelectionKind::Semantic, {0, 5}, Side::Left);
  EXPECT_EQ(term.selection().text(), "foo.txt");  // across the wrap after "ls (foo."
  term.selection().start(SelectionKind::Semantic, {0, 3}, Side::Left);
  EXPECT_EQ(term.selection().text(), "(");
}

TEST_F(VtSelection, LineSelectionTakesTheWholeLogicalLine) {
  term.feed("first line here\r\nnext");
  term.selection().start(SelectionKind::Lines, {1, 2}, Side::Left);
  EXPECT_EQ(term.selection().text(), "first line here");
}

TEST_F(VtSelection, SavedLinesReadBlankPastTheirLastCell) {
  term.feed("ab\r\n\r\nxy z\r\n1\r\n2\r\n3\r\n");
  ASSERT_EQ(term.history_size(), 3);
  EXPECT_EQ(term.row(-3).cells.size(), 2u);  // saved lines are compact
  EXPECT_EQ(term.cell({-3, 7}), Cell{});
  term.selection().start(SelectionKind::Simple, {-3, 1}, Side::Left);
  term.selection().update({-1, 7}, Side::Right);
  EXPECT_EQ(term.selection().text(), "b\n\nxy z");
  term.selection().start(SelectionKind::Semantic, {-1, 6}, Side::Left);  // a blank past the end
  EXPECT_EQ(term.selection().text(), "");
  term.selection().start(SelectionKind::Semantic, {-1, 1}, Side::Left);
  EXPECT_EQ(term.selection().text(), "xy");
  term.selection().start(SelectionKind::Lines, {-1, 7}, Side::Left);
  EXPECT_EQ(term.selection().text(), "xy z");
}

TEST_F(VtSelection, SelectionFollowsItsLinesIntoTheScrollback) {
  term.feed("keep\r\n");
  term.selection().start(SelectionKind::Simple, {0, 0}, Side::Left);
  term.selection().update({0, 3}, Side::Right);
  for (int i = 0; i < 6; ++i) term.feed("x\r\n");
  auto range = term.selection().range();
  ASSERT_TRUE(range);
  EXPECT_EQ(range->start.line, -term.history_size());
  EXPECT_EQ(term.history_size(), 4);
  EXPECT_EQ(term.selection().text(), "keep");
}

}  // namespace
}  // namespace desktop::terminal
