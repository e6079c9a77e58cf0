/*
 * Runs Render on small Markdown inputs and on one stored release note, and compares the output
 * byte for byte, colour off and on. Two tables of cases pin block layout and escape sequences. A
 * third test feeds in control characters and checks which escapes come out, and another pins
 * Width, on which wrapping and column padding rest. The release note ties these together: its
 * plain rendering must equal a stored file, and its coloured rendering must equal the same file
 * once the escapes are removed.
 */
#include "qv/termmd/termmd.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/testing/testing.h"

namespace {

using qv::termmd::Options;
using qv::termmd::Render;
using qv::termmd::Width;

// Here n counts columns, not bytes: U+2500 takes three bytes in UTF-8, so rule(9) is 27 bytes long
// and the string has to be built by appending.
std::string rule(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\u2500";
  return s;
}

struct Case {
  const char* name;
  std::string in;
  std::string want;
  // A case that leaves this out gets 80 columns, no colour and no indent.
  Options o = {80, false, ""};
};

// Expected breaks follow from the columns left for text, which never fall below 20. With width 10
// and an indent of 10 nothing is left, so 20 is used: "aaaa bbbb cccc dddd" takes 19 and " eeee"
// would make 24. A bullet and its space take 2 of 20, so "aaaa bbbb cccc" (14) fits in 18 but "
// dddd" (19) does not. In "3. a\n7) b\n9) c" the change of delimiter starts a second list at 7;
// its second item would count as 8, yet 9 is expected because the source says so.
TEST(Render, BlocksWithColourOff) {
  const Case cases[] = {
      {"empty input", "", "\n"},
      {"blank lines collapse to one", "one\n\n\n\ntwo\n", "one\n\ntwo\n"},
      {"paragraph lines join", "one\ntwo\r\nthree", "one two three\n"},
      {"width 0 wraps at 20",
       "aaaa bbbb cccc dddd eeee ffff",
       "aaaa bbbb cccc dddd\neeee ffff\n",
       {0, false, ""}},
      {"indent as wide as the width wraps at 20",
       "aaaa bbbb cccc dddd eeee ffff",
       "          aaaa bbbb cccc dddd\n          eeee ffff\n",
       {10, false, "          "}},
      {"a wide word stands alone",
       "ab " + std::string(30, 'x') + " cd",
       "ab\n" + std::string(30, 'x') + "\ncd\n",
       {20, false, ""}},
      // CommonMark: a line of hyphens under paragraph text underlines a heading.
      {"paragraph then --- is a heading", "Title\n---", "Title\n"},
      {"--- after a blank line is a rule", "text\n\n---", "text\n\n" + rule(40) + "\n"},
      {"the rule is at most w wide", "---", rule(20) + "\n", {0, false, ""}},
      // CommonMark: "- - -" is a rule even right after paragraph text.
      {"- - - after text is a rule", "text\n- - -", "text\n\n" + rule(40) + "\n"},
      {"a hash and a word is text", "#word", "#word\n"},
      {"closing hashes are dropped", "## Title ##", "Title\n"},
      {"numbered items across a blank line are one list", "1. a\n\n2. b", "1. a\n2. b\n"},
      {"numbered then bulleted are two lists", "1. a\n\n- b", "1. a\n\n\u2022 b\n"},
      {"numbers show as written", "3. a\n7) b\n9) c", "3. a\n7) b\n9) c\n"},
      {"numbers as written after a blank line", "1. a\n\n1. b\n\n1. c", "1. a\n1. b\n1. c\n"},
      {"bullets of every kind read on", "- a\n* b\n+ c\n1. d",
       "\u2022 a\n\u2022 b\n\u2022 c\n1. d\n"},
      {"a blank line between kinds parts them", "- a\n\n* b", "\u2022 a\n\n\u2022 b\n"},
      {"wrapped items line up under their text",
       "- aaaa bbbb cccc dddd eeee",
       "\u2022 aaaa bbbb cccc\n  dddd eeee\n",
       {20, false, ""}},
      {"nested items", "- a\n  - b\n    continued\n- c",
       "\u2022 a\n  \u2022 b continued\n\u2022 c\n"},
      {"task items", "- [x] done\n- [ ] open", "\u2022 [x] done\n\u2022 [ ] open\n"},
      {"link text equal to its address", "[https://x.example](https://x.example)",
       "https://x.example\n"},
      {"autolinks show once", "see <https://x.example> and www.x.example",
       "see https://x.example and www.x.example\n"},
      {"link with an address", "the [site](https://x.example).", "the site (https://x.example).\n"},
      {"image", "![logo](https://x.example/l.png)", "!logo (https://x.example/l.png)\n"},
      {"snake case stays plain", "my_snake_case_name", "my_snake_case_name\n"},
      {"escapes", "\\*not\\* \\# \\[x\\]", "*not* # [x]\n"},
      {"quote", "> quoted\n> text\n\nafter", "\u2502 quoted text\n\nafter\n"},
      {"quote of two paragraphs", "> a\n>\n> b", "\u2502 a\n\u2502\n\u2502 b\n"},
      {"fenced code keeps its lines", "```go\nfunc f() {\n\treturn  \n}\n```\ntext",
       "  func f() {\n   return\n  }\n\ntext\n"},
      {"code without a closing fence", "~~~\na\n\nb", "  a\n  \n  b\n"},
      {"raw html is text", "<b>bold</b> and <i>x</i>", "<b>bold</b> and <i>x</i>\n"},
      {"html block is text", "<div>\nhello\n</div>", "<div> hello </div>\n"},
      {"table", "| a | long head |\n|---|---|\n| wide cell | b |",
       "a          long head\n" + rule(9) + "  " + rule(9) + "\nwide cell  b\n"},
      {"strikethrough is text without colour", "~~old~~ new", "old new\n"},
      {"indent on every line, blank lines trimmed", "a\n\nb", "  a\n\n  b\n", {80, false, "  "}},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing case by its
  // name.
  for (const auto& c : cases) EXPECT_EQ(Render(c.in, c.o), c.want) << c.name;
}

// A nested style is appended to the one around it, so strong text in a level 1 heading carries
// bold, cyan and bold again. A reset clears all styles at once, which is why each styled run
// states its whole style anew, also after a line break.
TEST(Render, ColourSequences) {
  const Options on{80, true, ""};
  const Case cases[] = {
      {"heading 1 and 2 bold cyan", "# One", "\033[1m\033[36mOne\033[0m\n", on},
      {"setext heading is level 2", "Two\n---", "\033[1m\033[36mTwo\033[0m\n", on},
      {"heading 3 bold", "### Three", "\033[1mThree\033[0m\n", on},
      {"strong inside a heading", "# a **b**",
       "\033[1m\033[36ma\033[0m \033[1m\033[36m\033[1mb\033[0m\n", on},
      {"italic letter inside a word", "a*b*c", "a\033[3mb\033[0mc\n", on},
      {"strong", "x **y z** w", "x \033[1my z\033[0m w\n", on},
      {"code span is yellow and never split", "run `qv set x` now",
       "run \033[33mqv set x\033[0m now\n", on},
      {"link underlined, address dim", "[s](https://x.example)",
       "\033[4ms\033[0m \033[2m(https://x.example)\033[0m\n", on},
      {"same address shows only the text", "<https://x.example>",
       "\033[4mhttps://x.example\033[0m\n", on},
      {"bullet cyan", "- a", "\033[36m\u2022\033[0m a\n", on},
      {"numbers cyan", "2. a", "\033[36m2.\033[0m a\n", on},
      {"rule dim", "---", "\033[2m" + rule(40) + "\033[0m\n", on},
      {"quote bar and text dim", "> q", "\033[2m\u2502\033[0m \033[2mq\033[0m\n", on},
      {"code block yellow, empty lines bare", "```\na\n\nb\n```",
       "  \033[33ma\033[0m\n  \n  \033[33mb\033[0m\n", on},
      {"strikethrough", "~~x~~", "\033[9mx\033[0m\n", on},
      {"styles reset at each line end",
       "**aaaa bbbb cccc dddd eeee ffff**",
       "\033[1maaaa bbbb cccc dddd\033[0m\n\033[1meeee ffff\033[0m\n",
       {0, true, ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(c.in, c.o), c.want) << c.name;
}

// Text from the download site must not reach the terminal as control
// sequences: colour off leaves no ESC at all, colour on only our own.
TEST(Render, InputControlCharactersNeverReachTheTerminal) {
  // The C1 entry is split into two literals because a hex escape takes in every hex digit that
  // follows: "\x9b31m" would read 9b31 as one value.
  const std::string hostile[] = {
      "a\033]52;c;ZXZpbA==\a b",       // clipboard write
      "\033[2J\033[H cleared",         // clear screen, move cursor
      "title\033]0;pwned\033\\ here",  // window title
      "c1 \xc2\x9b"
      "31m csi",                          // C1 CSI as UTF-8
      "bell\a del\x7f back\b",            // other C0 and DEL
      "`\033[31m` in code",               // inside a code span
      "```\n\033[31mred\n```",            // inside a code block
      "[x](https://a.example/\033[31m)",  // inside an address
  };
  for (const auto& in : hostile) {
    std::string off = Render(in, {80, false, ""});
    EXPECT_EQ(off.find_first_of("\033\a\b\x7f"), std::string::npos) << off;
    // Searched as a pair, since either byte alone can be part of a harmless UTF-8 character.
    EXPECT_EQ(off.find("\xc2\x9b"), std::string::npos) << off;
    std::string on = Render(in, {80, true, ""});
    for (size_t i = on.find('\033'); i != std::string::npos; i = on.find('\033', i + 1)) {
      auto tail = std::string_view(on).substr(i);
      bool ours = false;
      // Each entry includes its final "m", so a leaked "\033[31m" does not match "\033[3m". The
      // escapes in the inputs must stay outside this list, or a leaked one would count as ours.
      for (auto seq : {"\033[0m", "\033[1m", "\033[2m", "\033[3m", "\033[4m", "\033[9m", "\033[33m",
                       "\033[36m"})
        ours = ours || tail.starts_with(seq);
      EXPECT_TRUE(ours) << on;
    }
  }
  // A tab becomes a space instead of vanishing, which keeps the two words apart.
  EXPECT_EQ(Render("a\tb", {80, false, ""}), "a b\n");
}

TEST(Width, CountsVisibleColumns) {
  const struct {
    std::string in;
    int want;
  } cases[] = {
      {"", 0},
      {"plain", 5},
      {"\033[1m\033[36mbold\033[0m", 4},
      {"\u4e2d\u6587", 4},
      {"\U0001F600!", 3},
      {"e\u0301", 1},
      {"\u2022 \u2500", 3},
      {"\033]8;;https://x\033\\link\033]8;;\a", 4},
      {"ab\033Xrest", 2},   // an unknown escape ends the measurement
      {"ab\033[31", 2},     // so does one that never ends
      {"\xff\xfe", 2},      // stray bytes count one each
      {"\uAC00\uD7A3", 4},  // Hangul syllables
      {"\uFF01", 2},        // full-width form
  };
  for (const auto& c : cases) EXPECT_EQ(Width(c.in), c.want) << c.in;
}

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A realistic release note against the stored rendering at two widths.
TEST(Render, ReleaseNote) {
  const std::string dir = base::testing::source_dir() + "/qv/termmd/testdata/";
  const std::string note = readFile(dir + "release.md");
  // Stops here if the note could not be read. The stored renderings need no such check: Render
  // returns at least "\n", so an empty one fails the comparison.
  ASSERT_FALSE(note.empty());
  for (int width : {40, 100}) {
    std::string want = readFile(dir + "release-" + std::to_string(width) + ".txt");
    std::string got = Render(note, {width, false, "  "});
    EXPECT_EQ(got, want) << "width " << width << ":\n" << got;
    // Only a word wider than the width may stand out, alone on its line.
    for (size_t start = 0; start < got.size();) {
      // Render ends every line with a line feed, so this always finds one and start finally
      // reaches got.size(). The loop depends on that.
      size_t nl = got.find('\n', start);
      std::string line = got.substr(start, nl - start);
      if (Width(line) > width) {
        // The indent comes off first, as its spaces would otherwise count as gaps between words.
        auto text = line.substr(line.find_first_not_of(' '));
        EXPECT_EQ(text.find(' '), std::string::npos) << line;
      }
      start = nl + 1;
    }
    // With colour on, the same text once the escape sequences are gone.
    std::string coloured = Render(note, {width, true, "  "});
    std::string stripped;
    for (size_t i = 0; i < coloured.size(); ++i) {
      if (coloured[i] == '\033') {
        // Relies on every sequence Render writes ending in "m". For "\033[1mab" i moves from 0 to
        // 3, and the loop's own step then lands on "a".
        i = coloured.find('m', i);
        continue;
      }
      stripped += coloured[i];
    }
    // Comparing with the same stored file shows that colour does not move any line break or
    // padding.
    EXPECT_EQ(stripped, want) << "width " << width;
  }
}

}  // namespace
