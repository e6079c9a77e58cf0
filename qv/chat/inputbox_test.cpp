#include "qv/chat/inputbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "base/fs.h"
#include "base/runes.h"
#include "base/testing/testing.h"
#include "base/testing/tmux_screen.h"

namespace qv::chat {
namespace {

using inputbox::Cell;
using inputbox::StyleState;

std::string testdata(const std::string& name) {
  return base::testing::source_dir() + "/qv/chat/testdata/" + name;
}

std::string screen(const std::string& fixture) {
  auto text = base::read_file(testdata(fixture + ".screen"));
  EXPECT_TRUE(text) << fixture;
  return text ? *text : "";
}

// Every stored screen is what a real tmux prints with `capture-pane -p -e`
// for its drawing. QV_UPDATE_SCREENS=1 writes the captures instead.
TEST(InputBoxFixtures, AreRealTmuxCaptures) {
  base::testing::TmuxScreen tmux;
  EXPECT_GE(tmux.expectStoredScreens(testdata(""), 100, 24, true), 10);
}

TEST(ReadInput, CapturedScreens) {
  struct {
    std::string fixture, agent;
    bool found;
    std::string text;
  } cases[] = {
      {"claude_placeholder", "claude", true, ""},
      {"claude_typed", "claude", true, "fix the tests"},
      {"claude_two_lines", "claude", true, "fix the tests\nand lint"},
      {"claude_shell_empty", "claude", true, "!"},
      {"claude_no_closing_rule", "claude", false, ""},
      {"claude_nbsp", "claude", true, "fix the tests   ·"},
      {"codex_hint", "codex", true, ""},
      {"codex_typed", "codex", true, "write a test\nfor the parser"},
      {"codex_coloured_line", "codex", true, "run it"},
      {"pi_typed", "pi", true, "hello"},
      {"pi_spinner_top", "pi", true, "fix the flaky test\n  second line"},
      {"pi_navigate", "pi", false, ""},
      {"pi_placeholder", "pi", true, ""},
      {"opencode_typed", "opencode", true, "run it"},
      {"opencode_placeholder", "opencode", true, ""},
      {"opencode_three_bars", "opencode", false, ""},
      {"opencode_four_bars", "opencode", true, "run it"},
      {"opencode_wide", "opencode", true, std::string(28 * 3, ' ')},
      // Boxes of one agent are not read for another.
      {"claude_typed", "codex", false, ""},
      {"codex_typed", "claude", false, ""},
      {"opencode_typed", "claude", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture + " as " + c.agent);
    auto got = ReadInput(screen(c.fixture), c.agent);
    EXPECT_EQ(got.found, c.found);
    if (c.fixture == "opencode_wide") {
      // 30 wide characters from column 5; the box ends at column 62.
      std::string want;
      for (int i = 0; i < 28; ++i) want += "中";
      EXPECT_EQ(got.text, want);
      continue;
    }
    EXPECT_EQ(got.text, c.text);
  }
}

TEST(ReadInput, OtherAgentsNeverFindABox) {
  for (std::string agent : {"gemini", "kimi", "", "other", "Claude"}) {
    for (std::string f : {"claude_typed", "codex_typed", "pi_typed", "opencode_typed"}) {
      EXPECT_FALSE(ReadInput(screen(f), agent).found) << agent << " " << f;
    }
  }
}

std::string rule(int n = 80) {
  std::string r;
  for (int i = 0; i < n; ++i) r += "─";
  return r;
}

TEST(ReadInput, OnlyTheLastThirtyLinesAreSearched) {
  std::string box = rule() + "\n❯ fix it\n" + rule() + "\n";
  std::string below;
  for (int i = 0; i < 27; ++i) below += "out\n";
  // 3 box lines and 27 lines of output (the empty line after the last feed
  // holds nothing and is not counted).
  EXPECT_TRUE(ReadInput(box + below, "claude").found);
  // One more and the rule above the prompt is out of reach.
  EXPECT_FALSE(ReadInput(box + below + "one more\n", "claude").found);
  // A blank foot is no output: a fresh Claude's box near the top of a tall
  // pane is found however many empty rows stand under it.
  std::string foot;
  for (int i = 0; i < 60; ++i) foot += i % 2 ? "\n" : "   \n";
  EXPECT_TRUE(ReadInput(box + below + foot, "claude").found);
  EXPECT_FALSE(ReadInput(box + below + "one more\n" + foot, "claude").found);
}

TEST(ReadInput, ClaudeRulesAreLongEnough) {
  EXPECT_TRUE(ReadInput(rule(20) + "\n❯ a\n" + rule(20), "claude").found);
  EXPECT_FALSE(ReadInput(rule(19) + "\n❯ a\n" + rule(19), "claude").found);
  // The lowest prompt under a rule is the box.
  auto two =
      ReadInput(rule() + "\n❯ old\n" + rule() + "\n" + rule() + "\n❯ new\n" + rule(), "claude");
  EXPECT_EQ(two.text, "new");
  // No-break spaces read as spaces; spaces at the ends of lines go.
  EXPECT_EQ(ReadInput(rule() + "\n❯\u00a0a\u00a0b\u00a0\u00a0 \n  c  \n" + rule(), "claude").text,
            "a b\nc");
  // Shell mode with text.
  EXPECT_EQ(ReadInput(rule() + "\n  ! ls -la\n" + rule(), "claude").text, "!ls -la");
}

TEST(ReadInput, CodexBoxEndings) {
  const std::string dim = "\x1b[2m", grey = "\x1b[90m", off = "\x1b[0m", green = "\x1b[32m";
  struct {
    std::string screen, text;
  } cases[] = {
      {"› one\n  two\n", "one\ntwo"},
      {"› one\n  " + dim + "hint only" + off + "\n  three", "one"},
      {"› one\n  " + green + "ok" + off + "\n  three", "one"},
      {"› one\n  " + green + " " + off + "two", "one\n two"},  // a coloured space is fine
      {"› one\n \n  three", "one"},                            // one byte ends it
      {"› one\n    \n  three", "one"},                         // blank ends it
      {"› one\n x\n", "one"},                                  // one space of indentation ends it
      {"› " + grey + "Ask" + off + "\n  more", "Ask\nmore"},   // dim beside typed text stays
      {"› \xe2\x80\xa2 a", "\xe2\x80\xa2 a"},
  };
  for (const auto& c : cases) {
    auto got = ReadInput(c.screen, "codex");
    EXPECT_TRUE(got.found) << c.screen;
    EXPECT_EQ(got.text, c.text) << c.screen;
  }
  EXPECT_FALSE(ReadInput(" › not at the first column", "codex").found);
}

TEST(StyleState, SgrParameters) {
  struct {
    std::vector<std::string> seq;
    bool dim, color, cursor;
  } cases[] = {
      {{"38;5;244"}, true, true, false},
      {{"38;5;251"}, false, true, false},
      {{"38;5;8"}, true, true, false},
      {{"38;5;232"}, true, true, false},
      {{"38;5;250"}, true, true, false},
      {{"38;5;231"}, false, true, false},
      {{"38;2;128;128;128"}, true, true, false},
      {{"38;2;250;250;250"}, false, true, false},
      {{"38;2;64;70;80"}, true, true, false},
      {{"38;2;60;60;60"}, false, true, false},
      {{"38;2;100;100;117"}, false, true, false},
      {{"38:2::128:128:128"}, true, true, false},  // the colon form, empty fields dropped
      {{"90"}, true, true, false},
      {{"31"}, false, true, false},
      {{"90", "31"}, false, true, false},
      {{"90", "39"}, false, false, false},
      {{"2"}, true, false, false},
      {{"2", "1"}, true, false, false},
      {{"2", "22"}, false, false, false},
      {{"2", "0"}, false, false, false},
      {{"2", ""}, false, false, false},
      {{"2", ";"}, true, false, false},  // fields, all empty: nothing
      {{"7"}, false, false, true},
      {{"7;27"}, false, false, false},
      {{"38;5"}, false, false, false},
      {{"38;2;2"}, true, false, false},   // too few: the 2 after it is read as faint
      {{"38;5;7"}, false, true, false},   // enough: 7 is the colour
      {{"48;5;7"}, false, false, false},  // background colours are skipped
      {{"48;2;1;2;7"}, false, false, false},
      {{"48;2;1;2;3;7"}, false, false, true},
      {{"48;7"}, false, false, true},
      {{"?2;x;7"}, false, false, true},  // what is no number is skipped
      {{"99999999999999999999;2"}, true, false, false},
  };
  for (const auto& c : cases) {
    StyleState s;
    for (const auto& p : c.seq) s.apply(p);
    Cell got = s.make('x');
    EXPECT_EQ(got.dim, c.dim) << ::testing::PrintToString(c.seq);
    EXPECT_EQ(got.color, c.color) << ::testing::PrintToString(c.seq);
    EXPECT_EQ(got.cursor, c.cursor) << ::testing::PrintToString(c.seq);
  }
}

TEST(StyledLines, EscapesControlsAndCursor) {
  auto lines = inputbox::styledLines(
      "a\x1b[2mb\x1b[Kc\r\n\x1b[22md\x1b"
      "e\x01\x7f\x1b[7mP\x1b[27m\x1b[2mh\n\x1b[");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(inputbox::cellText(lines[0]), "abc");
  EXPECT_FALSE(lines[0][0].dim);
  EXPECT_TRUE(lines[0][1].dim);
  EXPECT_TRUE(lines[0][2].dim);  // erase-line is skipped, the style holds
  // A broken escape costs only its ESC; controls are dropped, DEL is a character.
  EXPECT_EQ(inputbox::cellText(lines[1]), "de\x7fPh");
  EXPECT_TRUE(lines[1][3].cursor);
  EXPECT_TRUE(lines[1][3].dim);  // the cursor on a placeholder's first letter
  EXPECT_EQ(inputbox::cellText(lines[2]), "[");
  // A cursor followed by typed text stays typed.
  auto typed = inputbox::styledLines("\x1b[7mP\x1b[27mx");
  EXPECT_FALSE(typed[0][0].dim);
  // Bytes that are not UTF-8 read as U+FFFD, one each.
  EXPECT_EQ(inputbox::cellText(inputbox::styledLines("a\xff\xe2\x9d")[0]), "a\uFFFD\uFFFD\uFFFD");
}

TEST(ReadInput, BadScreensNeverStopTheReading) {
  std::string junk(1 << 20, 'x');
  junk += "\n\x1b[" + std::string(100000, ';') + "\n\x1b]8;;http://x\x07link\n\xe2\x9d\xff\n";
  for (std::string agent : {"claude", "codex", "pi", "opencode"}) {
    EXPECT_FALSE(ReadInput(junk, agent).found) << agent;
  }
  EXPECT_EQ(ReadInput(junk + rule() + "\n❯ still read\xe2\n" + rule(), "claude").text,
            "still read\uFFFD");
  EXPECT_EQ(ReadInput(junk + "› typed", "codex").text, "typed");
}

}  // namespace
}  // namespace qv::chat

namespace qv::chat {
namespace {

TEST(ReadInput, RandomScreensNeverBreakTheReader) {
  const std::vector<std::string> pieces = {
      "────────────────────────",
      "❯ ",
      "! ",
      "› ",
      "  ",
      "┃",
      "  ┃  ",
      "╹▀▀▀▀▀▀",
      "▀",
      "中",
      "\xc2\xa0",
      "text",
      "\x1b[2m",
      "\x1b[7m",
      "\x1b[0m",
      "\x1b[38;5;244m",
      "\x1b[38;2;1",
      "\x1b[",
      "\x1b",
      "\xe2\x9d",
      "\xff",
      "↑↓ navigate",
      "── ⠋ Working ───",
      "\t",
      "\r",
  };
  std::mt19937 rng(5);
  int found = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string screen;
    int rows = static_cast<int>(rng() % 40);
    for (int r = 0; r < rows; ++r) {
      int parts = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < parts; ++k) screen += pieces[rng() % pieces.size()];
      screen += '\n';
    }
    for (std::string agent : {"claude", "codex", "pi", "opencode"}) {
      auto got = ReadInput(screen, agent);
      found += got.found;
      EXPECT_TRUE(base::runes::is_valid(got.text));
      EXPECT_FALSE(got.text.starts_with("\n") || got.text.ends_with("\n")) << screen;
      if (!got.found) {
        EXPECT_TRUE(got.text.empty());
      }
    }
  }
  EXPECT_GT(found, 100);
}

}  // namespace
}  // namespace qv::chat
