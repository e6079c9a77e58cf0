#include "base/utf8_text.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Utf8Text, CountsCharactersNotBytes) {
  struct {
    std::string in;
    int64_t chars;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"h\xC3\xA9llo", 5},       // é
      {"\xE2\x80\xA6", 1},       // …
      {"\xF0\x9F\x98\x80x", 2},  // emoji
      {"\xE2\x80", 2},           // truncated sequence: each byte alone
      {"\xFF\xFE", 2},           // never valid
      {"\xC0\xAF", 2},           // overlong
      {"\xED\xA0\x80", 3},       // surrogate
      {"a\xF0\x9F\x98", 4},      // truncated 4-byte sequence at the end
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_count(c.in), c.chars) << c.in;
}

TEST(Utf8Text, PrefixNeverCutsACharacter) {
  std::string s = "a\xC3\xA9\xE2\x80\xA6z";  // a é … z
  EXPECT_EQ(utf8_prefix(s, 0), 0u);
  EXPECT_EQ(utf8_prefix(s, 1), 1u);
  EXPECT_EQ(utf8_prefix(s, 2), 3u);
  EXPECT_EQ(utf8_prefix(s, 3), 6u);
  EXPECT_EQ(utf8_prefix(s, 10), s.size());
  EXPECT_EQ(utf8_prefix("\xE2\x80", 1), 1u);  // a broken sequence counts byte by byte
}

TEST(Utf8Text, ValidReplacesBrokenBytes) {
  EXPECT_TRUE(utf8_is_valid("h\xC3\xA9"));
  EXPECT_FALSE(utf8_is_valid("h\xC3"));
  EXPECT_EQ(utf8_valid("a\xC3"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_valid("ok \xE2\x80\xA6"), "ok \xE2\x80\xA6");
}

TEST(Utf8Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_space("  a b \t\r\n"), "a b");
  EXPECT_EQ(trim_space("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(trim_space(" \xE2\x80\xA6 "), "\xE2\x80\xA6");
  EXPECT_EQ(trim_space(" \xC3"), "\xC3");  // a broken byte is not space
  EXPECT_TRUE(is_blank(" \n\t"));
  EXPECT_TRUE(is_blank(""));
  EXPECT_FALSE(is_blank(" . "));
}

TEST(Utf8Text, QuotesForMessages) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a \"b\" \\c", R"("a \"b\" \\c")"},
      {"l1\nl2\r\tx", R"("l1\nl2\r\tx")"},
      {std::string_view("\x1b[2J\0\x7f", 6), R"("\x1b[2J\x00\x7f")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},  // UTF-8 as is
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace base
