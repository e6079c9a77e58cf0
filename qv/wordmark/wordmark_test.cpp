#include "qv/wordmark/wordmark.h"

#include <gtest/gtest.h>

namespace {

// Display columns of a row: escape sequences removed, each UTF-8 character one column.
size_t columns(const std::string& row) {
  size_t n = 0;
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i] == '\033') {
      while (i < row.size() && row[i] != 'm') ++i;
      continue;
    }
    if ((static_cast<unsigned char>(row[i]) & 0xC0) != 0x80) ++n;
  }
  return n;
}

TEST(Wordmark, NineStableRowsWithinTheDashboardsRoom) {
  auto rows = qv::wordmark::Lines();
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows, qv::wordmark::Lines());
  size_t drawn = 0;
  for (auto& r : rows) {
    if (r.empty()) continue;
    ++drawn;
    EXPECT_EQ(r.rfind("  ", 0), 0u) << r;
    EXPECT_TRUE(r.ends_with("\033[0m")) << r;
    EXPECT_NE(r.find("\033[38;5;117m"), std::string::npos) << r;
    EXPECT_LE(columns(r) - 2, 56u) << r;
    for (size_t i = 0; i < r.size();) {  // only spaces and the three block characters
      if (r[i] == '\033') {
        i = r.find('m', i) + 1;
      } else if (r[i] == ' ') {
        ++i;
      } else {
        auto ch = r.substr(i, 3);
        EXPECT_TRUE(ch == "\u2588" || ch == "\u2580" || ch == "\u2584") << r;
        i += 3;
      }
    }
  }
  EXPECT_GE(drawn, 6u);
}

TEST(Wordmark, BlankRowsComeBackEmpty) {
  auto rows = qv::wordmark::Lines();
  // The top pixel rows of every glyph are blank: the first row shows nothing.
  EXPECT_EQ(rows[0], "");
  // The descender of "q" reaches the last row, so it is drawn.
  EXPECT_FALSE(rows[8].empty());
  // All rows drawn are the same width, so the mark stays square.
  size_t width = 0;
  for (auto& r : rows)
    if (!r.empty()) {
      if (width == 0) width = columns(r);
      EXPECT_EQ(columns(r), width);
    }
}

TEST(Wordmark, WithoutColourTheSameDrawingAlone) {
  auto coloured = qv::wordmark::Lines(true), plain = qv::wordmark::Lines(false);
  ASSERT_EQ(plain.size(), coloured.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(plain[i].find('\033'), std::string::npos) << plain[i];
    std::string stripped = coloured[i];
    for (size_t p; (p = stripped.find('\033')) != std::string::npos;)
      stripped.erase(p, stripped.find('m', p) - p + 1);
    EXPECT_EQ(plain[i], stripped);
  }
}

}  // namespace
