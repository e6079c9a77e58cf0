/*
 * Checks the drawing helpers mostly by tables of input and exact output, with rows placed on both
 * sides of the limits where a result changes. Expected widths are in terminal cells, so the wide
 * characters in the tables count two. Only the weekday form of resets is checked by shape, since
 * its text depends on the local time zone.
 */
#include "qv/ui/draw.h"

#include <gtest/gtest.h>

namespace qv::ui {
namespace {

// Neighbours mark the edges: 0x2B55 is in the table of wide characters and 0x2B56 is not, while
// 0x2300 is searched for but found in no range. 0x1100 and 0x1160 are a Hangul lead and vowel,
// which share two cells.
TEST(RuneCells, WidthOfACharacter) {
  struct {
    char32_t r;
    int cells;
  } cases[] = {
      {'a', 1},    {0x1B, 1},   {0x0301, 0},  {0x1160, 0},  {0x1100, 2}, {0x6771, 2},
      {0xAC00, 2}, {0xFF01, 2}, {0x1F600, 2}, {0x20000, 2}, {0x231A, 2}, {0x2300, 1},
      {0x2705, 2}, {0x2B55, 2}, {0x2B56, 1},  {0x2500, 1},  {0x2588, 1}, {0xE9, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(runeCells(c.r), c.cells) << std::hex << static_cast<uint32_t>(c.r);
}

// U+009B opens a sequence just as ESC [ does, so the "2J" after it goes too; U+0085 opens none and
// only turns into a blank.
TEST(Fit, CutsOrPadsToExactlyNCells) {
  struct {
    std::string in;
    int n;
    std::string out;
  } cases[] = {
      {"abcdef", 4, "abc…"},
      {"ab", 4, "ab  "},
      {"abcd", 4, "abcd"},
      {"a\tb", 3, "a b"},
      {"x", 0, ""},
      {"x", -2, ""},
      {"\u6771\u4eac", 3, "\u6771…"},
      {"\u6771\u4eac", 2, "… "},  // a wide character that does not fit leaves a blank
      {"\u6771\u4eac", 4, "\u6771\u4eac"},
      // Outside text: sequences dropped, other controls blanked.
      {"a\x1b]52;c;aGk=\x07z", 3, "az "},
      {"a\x1b[2Jz", 2, "az"},
      {"a\u009b2Jz", 2, "az"},
      {"a\u0085z", 3, "a z"},
  };
  for (const auto& c : cases) EXPECT_EQ(fit(c.in, c.n), c.out) << c.in << " " << c.n;
}

// In the first case the columns need 4 + 2 and one blank, 7 of 20, and the 13 left make the last
// one 15. In the second the 80 cells count as 60, and 37 are left over. Room 3 cannot be met, as
// neither column goes below 3.
TEST(Widths, NarrowsTheWidestDownToThreeAndGivesTheRestToTheLast) {
  struct {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    int room;
    std::vector<int> out;
  } cases[] = {
      {{"A", "BB"}, {{"xxxx", "y"}}, 20, {4, 15}},
      {{"A", "BB"}, {{std::string(80, 'x'), "y"}}, 100, {60, 39}},
      {{"AAAA", "BBBB"}, {}, 7, {3, 3}},
      {{"AAAAAA", "BB"}, {}, 6, {3, 2}},
      {{"AAAAA", "BBBBB"}, {}, 3, {3, 3}},
      {{"A"}, {{"x", "extra cell"}}, 5, {5}},
  };
  for (const auto& c : cases) EXPECT_EQ(widths(c.header, c.rows, c.room), c.out);
}

// 75 lies on two edges at once: 7.5 cells round up to 8 and the colour changes. 120 and -5 are
// clamped to a full and an empty gauge.
TEST(Bar, ColourAndFill) {
  struct {
    double p;
    int full, colour;
  } cases[] = {{74.9, 7, 48}, {75, 8, 214}, {90, 9, 203}, {120, 10, 203}, {-5, 0, 48}};
  for (const auto& c : cases) {
    std::string b = bar(10, c.p);
    EXPECT_TRUE(b.starts_with(fg(c.colour))) << c.p;
    std::string full;
    for (int i = 0; i < c.full; ++i) full += "█";
    std::string empty;
    for (int i = c.full; i < 10; ++i) empty += "░";
    // The second colour is written even when no empty cells follow, as at 120.
    EXPECT_EQ(b, fg(c.colour) + full + fg(245) + empty + kReset) << c.p;
  }
}

TEST(GaugeText, HoldsAndRounds) {
  auto count = [](const std::string& s, const std::string& g) {
    int n = 0;
    // Counts whole characters by stepping over each match; the length of the string would count
    // bytes, three for each cell.
    for (size_t i = s.find(g); i != std::string::npos; i = s.find(g, i + g.size())) ++n;
    return n;
  };
  struct {
    double p;
    int full;
  } cases[] = {{50, 10}, {120, 20}, {-5, 0}, {2.4, 0}, {2.5, 1}};
  for (const auto& c : cases) {
    auto g = gaugeText(20, c.p);
    EXPECT_EQ(count(g, "█"), c.full) << c.p;
    EXPECT_EQ(count(g, "░"), 20 - c.full) << c.p;
  }
}

// With a maximum of 100, 50 gives 3.5 + 0.5 = 4, the fifth level, and 200 and -10 are held at the
// ends. Three equal values get that same fifth level.
TEST(Spark, LevelsAndWindow) {
  struct {
    std::vector<double> v;
    int n;
    double max;
    std::string out;
  } cases[] = {
      {{3, 3, 3}, 5, 0, "▅▅▅"},
      {{0, 50, 100}, 5, 100, "▁▅█"},
      {{0, 1, 2, 3}, 2, 0, "▁█"},
      {{200, -10}, 4, 100, "█▁"},
      {{}, 4, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(spark(c.v, c.n, c.max), c.out);
}

// Rows come in pairs around each change of unit, one byte apart.
TEST(Gib, ShortSizes) {
  struct {
    int64_t b;
    std::string out;
  } cases[] = {{0, "0K"},
               {1048575, "1023K"},
               {1048576, "1M"},
               {1073741823, "1023M"},
               {1073741824, "1.0G"},
               {1099511627775LL, "1024.0G"},
               {1099511627776LL, "1.0T"}};
  for (const auto& c : cases) EXPECT_EQ(gib(c.b), c.out);
}

TEST(WrapCells, CutsAtTheWidth) {
  EXPECT_EQ(wrapCells({"abcdef", "", "ab"}, 4), (std::vector<std::string>{"abcd", "ef", "", "ab"}));
  // Two wide characters take 4 cells, so at width 3 each stands alone and one cell stays unused.
  EXPECT_EQ(wrapCells({"\u6771\u4eac\u6771"}, 3),
            (std::vector<std::string>{"\u6771", "\u4eac", "\u6771"}));
  EXPECT_EQ(wrapCells({"abc"}, 0), (std::vector<std::string>{"abc"}));
}

TEST(LimitName, NamesAWindow) {
  struct {
    // Filled by position: id, kind, label and minutes come first; the last two values do not
    // affect the name.
    UsageWindow w;
    std::string out;
  } cases[] = {
      {{"x", "weekly", "OPUS", 10080, 0, 0}, "weekly opus"},
      {{"x", "weekly", "", 10080, 0, 0}, "weekly"},
      {{"x", "", "", 300, 0, 0}, "5 hours"},
      {{"win", "", "", 0, 0, 0}, "win"},
      {{"win", "", "", -5, 0, 0}, "win"},
      {{"x", "", "", 10080, 0, 0}, "7 days"},
      {{"x", "", "", 90, 0, 0}, "1h"},
  };
  for (const auto& c : cases) EXPECT_EQ(limitName(c.w), c.out);
}

TEST(Resets, CountdownWeekdayOrNow) {
  // A fixed moment keeps the countdowns independent of the clock.
  const int64_t now = 1'700'000'000'000;
  const int64_t minute = 60'000, hour = 60 * minute;
  EXPECT_EQ(resets(0, now), "");
  EXPECT_EQ(resets(-1, now), "");
  EXPECT_EQ(resets(now + 23 * hour + 59 * minute, now), "in 23h59m");
  // The odd 30 seconds are dropped, not rounded up.
  EXPECT_EQ(resets(now + 5 * minute + 30'000, now), "in 0h05m");
  EXPECT_EQ(resets(now - hour, now), "now");  // a stale report never counts negative
  // Exactly 24 hours is the first distance shown as a weekday. Three letters, a blank and HH:MM
  // make the 9 characters.
  std::string weekday = resets(now + 24 * hour, now);
  ASSERT_EQ(weekday.size(), 9u) << weekday;  // "Wed 22:13"
  EXPECT_EQ(weekday[3], ' ');
  EXPECT_EQ(weekday[6], ':');
}

TEST(Plural, OneOrMany) {
  EXPECT_EQ(plural(0, "session"), "0 sessions");
  EXPECT_EQ(plural(1, "session"), "1 session");
  EXPECT_EQ(plural(3, "item"), "3 items");
}

}  // namespace
}  // namespace qv::ui
