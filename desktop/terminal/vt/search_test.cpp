#include "desktop/terminal/vt/search.h"

#include <gtest/gtest.h>

namespace desktop::terminal {
namespace {

struct VtSearch : ::testing::Test {
  NullListener none;
  Term term{TermConfig{.scrollback = 100}, 10, 3, &none};
  RegexSearch re(std::string_view pattern) {
    auto r = RegexSearch::compile(pattern);
    EXPECT_TRUE(r) << pattern;
    return *r;
  }
};

TEST_F(VtSearch, FindsOlderAndNewerMatchesAndWrapsAround) {
  // Lines -3..2 after scrolling: foo 1, bar, foo 2, foo 3, baz, (cursor line)
  term.feed("foo 1\r\nbar\r\nfoo 2\r\nfoo 3\r\nbaz\r\n");
  ASSERT_EQ(term.history_size(), 3);
  auto foo = re("foo");
  Point bottom_right{term.bottommost_line(), uint32_t(term.columns() - 1)};
  auto m = foo.next(term, bottom_right, Direction::Older);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start, (Point{0, 0}));  // "foo 3", nearest the bottom
  EXPECT_EQ(m->end, (Point{0, 2}));
  m = foo.next(term, {-1, 9}, Direction::Older);
  EXPECT_EQ(m->start.line, -1);
  // Older from the topmost match wraps to the one nearest the bottom.
  m = foo.next(term, {-3, 0}, Direction::Older);
  EXPECT_EQ(m->start.line, 0);
  // Newer from the bottom wraps to the oldest.
  m = foo.next(term, bottom_right, Direction::Newer);
  EXPECT_EQ(m->start.line, -3);
  m = foo.next(term, {-3, 1}, Direction::Newer);
  EXPECT_EQ(m->start.line, -1);
}

TEST_F(VtSearch, MatchesAcrossSoftWrapsAndWideCharacters) {
  term.feed("xxxxxxxhello\r\n\xe4\xb8\xad\xe6\x96\x87!");
  auto m = re("hello").next(term, {2, 9}, Direction::Older);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start, (Point{0, 7}));
  EXPECT_EQ(m->end, (Point{1, 1}));
  m = re("文!").next(term, {2, 9}, Direction::Older);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->start, (Point{2, 2}));
  EXPECT_EQ(m->end, (Point{2, 4}));
}

TEST_F(VtSearch, NoMatchAndRefusedPatterns) {
  term.feed("abc");
  EXPECT_FALSE(re("zzz").next(term, {0, 0}, Direction::Newer));
  EXPECT_FALSE(RegexSearch::compile("(unclosed"));
  // A program over the complexity limit is refused.
  EXPECT_FALSE(RegexSearch::compile("((((a{1,100}){1,100}){1,100}){1,100})"));
}

}  // namespace
}  // namespace desktop::terminal
