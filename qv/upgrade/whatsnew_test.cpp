/*
 * Checks the rendered release notes line by line, together with the escaping, date and
 * control-sequence helpers. Plain output is compared by position in the list that lines() returns,
 * so an added or dropped line shifts the expectations after it. Tests that expect a certain date
 * set TZ to UTC, because dates are shown in the local zone.
 */
#include "qv/upgrade/whatsnew.h"

#include <gtest/gtest.h>

#include "base/testing/testing.h"
#include "qv/termmd/termmd.h"
#include "qv/upgrade/strip.h"

namespace qv::upgrade {
namespace {

// Expects text that ends in a newline, as every non-empty renderWhatsNew result does. The closing
// blank line comes out as an empty entry.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Title and notes stay empty, so the change list is what gets drawn unless a test fills them in.
Release release(std::string v, std::vector<std::string> changes = {"a change"}) {
  return {std::move(v), "2026-03-04T10:00:00Z", std::move(changes)};
}

TEST(RenderWhatsNew, PlainForAPipe) {
  base::testing::ScopedEnv tz("TZ", "UTC");
  std::string text =
      renderWhatsNew({release("0.4.1", {"fix *this* and_that [x]"})}, "v0.4.0", "0.4.1", 80, false);
  auto l = lines(text);
  // Stops here if lines are missing, since the checks below index up to l[5].
  ASSERT_GE(l.size(), 6u) << text;
  EXPECT_EQ(l[0], "");
  EXPECT_EQ(l[1], "  What's new since 0.4.0");
  EXPECT_EQ(l[2], std::string("  1 release · all at ") + kDownloadPage);
  EXPECT_EQ(l[3], "");
  EXPECT_TRUE(l[4].starts_with("  [0.4.1]  you're on this one ")) << l[4];
  EXPECT_TRUE(l[4].ends_with("2026-03-04")) << l[4];
  // Two spaces, tag and marker take 29 columns and the date 10, so 41 spaces must fill the line to
  // exactly 80.
  EXPECT_EQ(termmd::Width(l[4]), 80) << "the date sits at the right edge";
  EXPECT_EQ(l[5], "  │ • fix *this* and_that [x]") << "change texts show literally";
  EXPECT_TRUE(text.ends_with("\n\n"));
  EXPECT_EQ(text.find('\033'), std::string::npos);
}

TEST(RenderWhatsNew, EightReleasesThenTheEarlierLine) {
  std::vector<Release> ten;
  // Newest first, from 0.4.10 down to 0.4.1. The eight blocks end at 0.4.3, which leaves 0.4.2 and
  // 0.4.1 for the closing line.
  for (int i = 10; i >= 1; --i) ten.push_back(release("0.4." + std::to_string(i)));
  std::string text = renderWhatsNew(ten, "0.4.0", "0.4.10", 80, false);
  EXPECT_NE(text.find("  10 releases · all at "), std::string::npos);
  EXPECT_NE(text.find("[0.4.3]"), std::string::npos);
  EXPECT_EQ(text.find("[0.4.2]"), std::string::npos);
  EXPECT_NE(text.find(std::string("\n  … and 2 earlier, at ") + kDownloadPage + "\n\n"),
            std::string::npos)
      << text;
}

TEST(RenderWhatsNew, NotesTitlesDatesAndColour) {
  Release notes = release("0.4.2", {"a", "b", "c"});
  // The underscore would be open to Markdown if the title were not escaped, whereas the bold marks
  // in the notes below are meant to be interpreted.
  notes.title = "Big_one";
  notes.notes = "Some **bold** notes";
  notes.date = "not a date";
  Release one = release("0.4.1", {"x"});
  one.notes = "n";
  std::string plain = renderWhatsNew({notes, one}, "0.4.0", "0.4.2", 80, false);
  auto l = lines(plain);
  // An unreadable date drops the padding too, so the heading ends right after the marker.
  EXPECT_EQ(l[4], "  [0.4.2]  you're on this one") << "no date, no padding";
  EXPECT_EQ(l[5], "  │ Big_one");
  EXPECT_EQ(l[6], "  │");
  EXPECT_EQ(l[7], "  │ Some bold notes");
  EXPECT_EQ(l[8], "  │");
  EXPECT_EQ(l[9], "  │ 3 changes in this release");
  // The second release has one change, which needs the singular word.
  EXPECT_NE(plain.find("  │ 1 change in this release"), std::string::npos);

  std::string coloured = renderWhatsNew({notes}, "0.4.0", "0.4.2", 200, true);
  EXPECT_NE(coloured.find("\033[36m\033[7m 0.4.2 \033[0m"), std::string::npos);
  EXPECT_NE(coloured.find("\033[1mWhat's new since 0.4.0\033[0m"), std::string::npos);
  EXPECT_EQ(renderWhatsNew({}, "0.4.0", "0.4.1", 80, false), "");
}

TEST(RenderWhatsNew, ALongHeadingKeepsTwoSpacesBeforeItsDate) {
  base::testing::ScopedEnv tz("TZ", "UTC");
  // At width 10 the computed gap would be negative, so the minimum of two spaces applies.
  std::string text = renderWhatsNew({release("0.4.1")}, "0.4.0", "0.4.1", 10, false);
  EXPECT_NE(text.find("you're on this one  2026-03-04"), std::string::npos) << text;
}

TEST(EscapeMD, TitlesAndChangesStayLiteral) {
  EXPECT_EQ(escapeMD("a\\b*c_d`e[f]"), "a\\\\b\\*c\\_d\\`e\\[f]");
  // Goes through the real renderer: the escaped text must come out as it went in, plus a newline.
  EXPECT_EQ(termmd::Render(escapeMD("*not em* _nor_ `code` [link](x)"), {}),
            "*not em* _nor_ `code` [link](x)\n");
}

TEST(LocalDate, ReadsRFC3339Only) {
  base::testing::ScopedEnv tz("TZ", "UTC");
  EXPECT_EQ(localDate("2026-03-04T23:30:00Z"), "2026-03-04");
  // 23:30 at two hours behind UTC is 01:30 UTC on the next day; the fraction is skipped.
  EXPECT_EQ(localDate("2026-03-04T23:30:00.5-02:00"), "2026-03-05");
  EXPECT_EQ(localDate("2026-03-04"), "");
  EXPECT_EQ(localDate("yesterday"), "");
}

// A sequence ends at its first byte from 64 to 126, here "m" or "H". An ESC without "[" stays, and
// an unfinished sequence takes the rest of the text with it.
TEST(StripANSI, TakesOutControlSequences) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"\033[31mred\033[0m", "red"}, {"a\033[1;2Hb", "ab"}, {"keep \033 alone", "keep \033 alone"},
      {"cut \033[12", "cut "},       {"end \033[", "end "},
  };
  for (const Case& c : cases) EXPECT_EQ(stripANSI(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qv::upgrade
