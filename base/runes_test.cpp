#include "base/runes.h"

#include <gtest/gtest.h>

namespace base::runes {
namespace {

TEST(Runes, DecodesAndCountsInvalidBytesAsOneCharacterEach) {
  struct {
    std::string text;
    size_t chars;
    bool valid;
  } cases[] = {
      {"", 0, true},
      {"abc", 3, true},
      {"❯ 1. Yes", 8, true},
      {"\xe2\x9d", 2, false},  // a sequence cut short
      {"a\xff"
       "b",
       3, false},                      // a byte that starts nothing
      {"\xc0\xaf", 2, false},          // an overlong form
      {"\xed\xa0\x80", 3, false},      // a surrogate
      {"\xf4\x90\x80\x80", 4, false},  // beyond U+10FFFF
      {"\xf0\x9f\x98\x80", 1, true},
  };
  for (auto& c : cases) {
    EXPECT_EQ(count(c.text), c.chars) << c.text;
    EXPECT_EQ(is_valid(c.text), c.valid) << c.text;
    EXPECT_TRUE(is_valid(sanitize(c.text)));
    EXPECT_EQ(count(sanitize(c.text)), c.chars) << c.text;
  }
  EXPECT_EQ(sanitize("a\xff"), "a\xef\xbf\xbd");
}

TEST(Runes, PrefixTrimAndIndentation) {
  EXPECT_EQ(prefix("❯❯❯", 2), "❯❯");
  EXPECT_EQ(prefix("ab", 5), "ab");
  EXPECT_EQ(prefix("\xff\xff"
                   "x",
                   2),
            "\xff\xff");
  EXPECT_EQ(trim("\xc2\xa0 x y\t\xe3\x80\x80"), "x y");
  EXPECT_EQ(trim_right("x\xff "), "x\xff");
  EXPECT_EQ(trim_left("  \xff "), "\xff ");
  EXPECT_EQ(indentation("\xc2\xa0  x "), 3u);
  EXPECT_EQ(indentation("   "), 3u);
}

TEST(Runes, Widths) {
  EXPECT_EQ(width('a'), 1);
  EXPECT_EQ(width(0x4E2D), 2);   // 中
  EXPECT_EQ(width(0x1F600), 2);  // an emoji
  EXPECT_EQ(width(0x0301), 0);   // a combining accent
  EXPECT_EQ(width(0x2580), 1);   // ▀
  EXPECT_EQ(width(0x276F), 1);   // ❯
  EXPECT_EQ(width(0x1B), 0);
}

TEST(Runes, PrintableDropsEveryControlCharacter) {
  struct {
    std::string in, out;
  } cases[] = {
      {"plain \u6771\u4eac", "plain \u6771\u4eac"},
      {"a\x1b]0;title\x07"
       "b",
       "a]0;titleb"},
      {"\x1b[2J\x1b[31mred", "[2J[31mred"},
      {"tab\tline\nret\rdel\x7f", "tablineretdel"},
      {"c1 \u009b31m", "c1 31m"},
      {std::string("bad \xff byte"), "bad \ufffd byte"},
      {"evil\u202Egnp.exe", "evilgnp.exe"},
      {"\u202A\u202B\u202C\u202D\u202Eembed", "embed"},
      {"\u2066\u2067\u2068\u2069isolate", "isolate"},
      {"mark\u200E\u200F\u061C", "mark"},
      {"kept \u200D\u2065\u2070\u061B", "kept \u200D\u2065\u2070\u061B"},
  };
  for (auto& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.in;
  // A whole text keeps its lines and tabs, and nothing else.
  EXPECT_EQ(printable("tab\tline\nret\r\x1b[2Jx\n", true), "tab\tline\nret[2Jx\n");
}

TEST(Runes, DrawableTextKeepsEveryByteOffset) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain name", "plain name"},
      {"tab\tline\n", "tab\tline\n"},
      {"esc\x1b[31mred\r\x7f", "esc?[31mred??"},
      {"c1 \u009b2J", "c1 ??2J"},
      {"evil\u202Egnp.exe", "evil???gnp.exe"},
      {"mark\u200E\u061C", "mark?????"},
      {std::string("bad \xff\xc3 byte"), "bad ?? byte"},
      {"kept \u00e9\u4e2d\U0001F600", "kept \u00e9\u4e2d\U0001F600"},
  };
  for (auto& c : cases) {
    std::string s = c.in;
    drawable_in_place(s);
    EXPECT_EQ(s, c.out) << c.in;
    EXPECT_EQ(s.size(), c.in.size()) << c.in;
  }
}

TEST(Runes, TerminalTextDropsSequencesAndBlanksControls) {
  struct {
    std::string in, out;
  } cases[] = {
      {"plain \u6771\u4eac", "plain \u6771\u4eac"},
      {"a\x1b]52;c;aGk=\x07"
       "b",
       "ab"},
      {"a\x1b]0;t\x1b\\b", "ab"},
      {"\x1b[2J\x1b[38;5;1mred", "red"},
      {"x\x1bPq#0;2;0\x1b\\y", "xy"},
      {"x\x1b_apc payload\u009cy", "xy"},
      {"x\x1b^pm\x1b\\y\x1bXsos\x07z", "xyz"},
      {"c1 \u009b2Jz", "c1 z"},
      {"c1 \u009d52;c;x\x07z", "c1 z"},
      {"c1 \u0090dcs\u009cz", "c1 z"},
      {"other c1 \u0085 \u0080", "other c1    "},
      {"tab\tline\nret\rdel\x7f", "tab line ret del "},
      {"esc at end\x1b", "esc at end "},
      {"\x1b"
       "7saved\x1b(B",
       "saved"},
      {"unterminated \x1b]0;title", "unterminated "},
      {std::string("bad \xff byte"), "bad \ufffd byte"},
      {"evil\u202Egnp.exe \u2066x\u2069\u200E\u061C", "evilgnp.exe x"},
  };
  for (auto& c : cases) EXPECT_EQ(terminal_text(c.in), c.out) << c.in;
  EXPECT_EQ(terminal_text("a\nb\x1b[1mc\n", true), "a\nbc\n");
}

TEST(Runes, EscapeGivesQuotesBackslashesAndTheControlsAsked) {
  struct Case {
    char32_t cp;
    std::string_view letters;
    std::string_view want;
  };
  const Case cases[] = {
      {'"', "", "\\\""},        {'\\', "", "\\\\"},       {'\n', "nrt", "\\n"},
      {'\r', "nrt", "\\r"},     {'\t', "nrt", "\\t"},     {'\b', "nrt", ""},
      {'\b', "bfnrt", "\\b"},   {'\f', "bfnrt", "\\f"},   {'\a', "bfnrt", ""},
      {'\a', "abfnrtv", "\\a"}, {'\v', "abfnrtv", "\\v"}, {'a', "abfnrtv", ""},
      {0x1b, "abfnrtv", ""},    {0x7f, "abfnrtv", ""},    {U'\u00e9', "abfnrtv", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(escape(c.cp, c.letters), c.want) << static_cast<uint32_t>(c.cp) << " " << c.letters;
}

TEST(Runes, UnescapeAndOctalByteReadWhatQuotingWrote) {
  // A letter after a backslash: what it stands for under the letters a
  // quoting knows (C and git "abfnrtv", JSON "/bfnrt"), nothing otherwise.
  struct Letter {
    char letter;
    std::string_view letters;
    std::optional<char> want;
  };
  const Letter letters[] = {
      {'"', "", '"'},       {'\\', "", '\\'},       {'n', "bfnrt", '\n'},   {'t', "bfnrt", '\t'},
      {'r', "bfnrt", '\r'}, {'b', "bfnrt", '\b'},   {'f', "bfnrt", '\f'},   {'a', "bfnrt", {}},
      {'v', "bfnrt", {}},   {'a', "abfnrtv", '\a'}, {'v', "abfnrtv", '\v'}, {'/', "/bfnrt", '/'},
      {'/', "abfnrtv", {}}, {'u', "/bfnrt", {}},    {'x', "abfnrtv", {}},   {'0', "abfnrtv", {}},
      {'s', "abfnrtv", {}},
  };
  for (const auto& c : letters)
    EXPECT_EQ(unescape(c.letter, c.letters), c.want) << c.letter << " " << c.letters;
  // Every control escape reads back as the character it was written for.
  for (char32_t cp : {U'\a', U'\b', U'\f', U'\n', U'\r', U'\t', U'\v', U'"', U'\\'})
    EXPECT_EQ(unescape(escape(cp, "abfnrtv")[1], "abfnrtv"), static_cast<char>(cp));

  struct Octal {
    std::string_view digits;
    std::optional<char> want;
  };
  const Octal octals[] = {
      {"101", 'A'}, {"000", '\0'}, {"377", '\xff'}, {"303rest", '\303'}, {"400", {}},  {"777", {}},
      {"18", {}},   {"12", {}},    {"", {}},        {"0a1", {}},         {"12\"", {}}, {"008", {}},
  };
  for (const auto& c : octals) EXPECT_EQ(octal_byte(c.digits), c.want) << c.digits;
}

}  // namespace
}  // namespace base::runes
