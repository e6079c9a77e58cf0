#include "desktop/terminal/vt/term.h"

#include <gtest/gtest.h>

#include "desktop/terminal/vt/testing.h"

namespace desktop::terminal {
namespace {

using testing::line_text;
using testing::RecordingListener;

struct VtTerm : ::testing::Test {
  RecordingListener events;
  std::unique_ptr<Term> term;
  void make(int cols, int rows, size_t scrollback = 100) {
    TermConfig config;
    config.scrollback = scrollback;
    term = std::make_unique<Term>(config, cols, rows, &events);
  }
};

TEST_F(VtTerm, TextLandsInCellsAndTheCursorFollows) {
  make(10, 3);
  term->feed("ab\r\ncd");
  EXPECT_EQ(line_text(*term, 0), "ab");
  EXPECT_EQ(line_text(*term, 1), "cd");
  EXPECT_EQ(term->cursor_point(), (Point{1, 2}));
  EXPECT_FALSE(events.all<event::Wakeup>().empty());
}

TEST_F(VtTerm, SoftWrapsAreMarkedAndExplicitBreaksAreNot) {
  make(5, 4);
  // "abcdefg" wraps; "12345" fills its row exactly and then breaks with CR LF.
  term->feed("abcdefg\r\n12345\r\nxy");
  EXPECT_TRUE(term->wraps(0));
  EXPECT_FALSE(term->wraps(1));
  EXPECT_FALSE(term->wraps(2));
  EXPECT_EQ(line_text(*term, 1), "fg");
  EXPECT_EQ(term->line_start(1), 0);
  EXPECT_EQ(term->line_end(0), 1);
}

TEST_F(VtTerm, WrapAcrossChunksAndAcrossAScroll) {
  make(5, 2);
  term->feed("abcde");
  term->feed("fghij");  // wraps onto row 1
  term->feed("k");      // wraps again: the screen scrolls, row 0 goes to the scrollback
  EXPECT_EQ(term->history_size(), 1);
  EXPECT_TRUE(term->wraps(-1));
  EXPECT_TRUE(term->wraps(0));
  EXPECT_EQ(term->text_between({-1, 0}, {1, 4}), "abcdefghijk");
}

TEST_F(VtTerm, WideCharactersTakeTwoCellsAndWrapWhole) {
  make(5, 3);
  term->feed("abcd\xe4\xb8\xad");  // 中 does not fit in the last column
  const Row& r0 = term->row(0);
  EXPECT_TRUE(r0.cells[4].flags & flag::kLeadingWideCharSpacer);
  EXPECT_TRUE(term->wraps(0));
  const Row& r1 = term->row(1);
  EXPECT_EQ(r1.cells[0].ch, U'\u4e2d');
  EXPECT_TRUE(r1.cells[0].flags & flag::kWideChar);
  EXPECT_TRUE(r1.cells[1].flags & flag::kWideCharSpacer);
  EXPECT_EQ(term->text_between({0, 0}, {1, 4}), "abcd\xe4\xb8\xad");
}

TEST_F(VtTerm, CombiningMarksStayWithTheirCell) {
  make(10, 2);
  term->feed("e");
  term->feed("\xcc\x81x");  // the mark arrives in the next chunk
  const Cell& c = term->row(0).cells[0];
  ASSERT_NE(term->zerowidth(c), nullptr);
  EXPECT_EQ(*term->zerowidth(c), U"\u0301");
  EXPECT_EQ(term->row(0).cells[1].ch, U'x');
  EXPECT_EQ(line_text(*term, 0), "e\xcc\x81x");
}

TEST_F(VtTerm, AttributesAndColoursAsTheProgramNamedThem) {
  make(20, 2);
  term->feed(
      "\x1b[1;31mA\x1b[22mB\x1b[38;5;1mC\x1b[0;2;8mD\x1b[0;4:3mE\x1b[4:4mF\x1b[21mG\x1b[24m"
      "\x1b[38;2;1;2;3;48;5;200mH\x1b[0;7;9;3mI");
  const auto& c = term->row(0).cells;
  EXPECT_EQ(c[0].fg, Color::named(1));
  EXPECT_TRUE(c[0].flags & flag::kBold);
  EXPECT_EQ(c[1].fg, Color::named(1));
  EXPECT_FALSE(c[1].flags & flag::kBold);
  EXPECT_EQ(c[2].fg, Color::indexed(1));
  EXPECT_TRUE(c[3].flags & flag::kDim);
  EXPECT_TRUE(c[3].flags & flag::kHidden);
  EXPECT_EQ(c[3].fg, Color::named(kForeground));
  EXPECT_EQ(c[4].flags & flag::kAnyUnderline, flag::kUndercurl);
  EXPECT_EQ(c[5].flags & flag::kAnyUnderline, flag::kDottedUnderline);
  EXPECT_EQ(c[6].flags & flag::kAnyUnderline, flag::kDoubleUnderline);
  EXPECT_EQ(c[7].fg, Color::direct({1, 2, 3}));
  EXPECT_EQ(c[7].bg, Color::indexed(200));
  EXPECT_EQ(c[7].flags & flag::kAnyUnderline, 0);
  EXPECT_EQ(c[8].flags & (flag::kInverse | flag::kStrikeout | flag::kItalic),
            flag::kInverse | flag::kStrikeout | flag::kItalic);
}

TEST_F(VtTerm, SavedCursorKeepsTheAttributesLibvtermDoesNotKnow) {
  make(10, 2);
  term->feed(
      "\x1b[2m\x1b"
      "7\x1b[0mA\x1b"
      "8\x1b[2CB");
  EXPECT_EQ(term->row(0).cells[0].ch, U'A');
  EXPECT_FALSE(term->row(0).cells[0].flags & flag::kDim);
  EXPECT_EQ(term->row(0).cells[2].ch, U'B');
  EXPECT_TRUE(term->row(0).cells[2].flags & flag::kDim);
}

TEST_F(VtTerm, ScrollbackKeepsAtMostItsLimit) {
  make(10, 3, 5);
  for (int i = 0; i < 20; ++i) term->feed("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(term->history_size(), 5);
  EXPECT_EQ(line_text(*term, -5), "line 13");
  EXPECT_EQ(line_text(*term, 1), "line 19");
  term->set_options(TermConfig{.scrollback = 2});
  EXPECT_EQ(term->history_size(), 2);
  EXPECT_EQ(line_text(*term, -2), "line 16");
}

TEST_F(VtTerm, ScrollbackSurvivesAResizeAndReflows) {
  make(10, 4, 100);
  for (int i = 0; i < 6; ++i) term->feed("row" + std::to_string(i) + "\r\n");
  term->feed("0123456789abcdef\r\n$ ");  // a long line that wraps
  ASSERT_EQ(term->history_size(), 5);
  term->resize(20, 4);
  // The wrapped line is whole again; nothing was lost.
  std::vector<std::string> all;
  for (int l = term->topmost_line(); l <= term->bottommost_line(); ++l)
    all.push_back(line_text(*term, l));
  std::vector<std::string> want = {
      "row0", "row1", "row2", "row3", "row4", "row5", "0123456789abcdef", "$"};
  all.resize(want.size());
  EXPECT_EQ(all, want);
  EXPECT_EQ(term->cursor_point(), (Point{3, 2}));
  // Narrower: lines rewrap and the cursor stays after the prompt.
  term->resize(6, 4);
  EXPECT_EQ(line_text(*term, 3), "$");
  EXPECT_EQ(term->cursor_point(), (Point{3, 2}));
  EXPECT_EQ(term->text_between({term->line_start(1), 0}, {term->line_end(1), 5}),
            "0123456789abcdef");
  EXPECT_TRUE(term->wraps(0));
  // Output after the resize lands where the cursor is.
  term->feed("ls");
  EXPECT_EQ(line_text(*term, 3), "$ ls");
}

TEST_F(VtTerm, GrowingRowsBringsLinesBackFromTheScrollback) {
  make(10, 3, 100);
  for (int i = 0; i < 5; ++i) term->feed("l" + std::to_string(i) + "\r\n");
  ASSERT_EQ(term->history_size(), 3);
  term->resize(10, 6);
  EXPECT_EQ(term->history_size(), 0);
  EXPECT_EQ(line_text(*term, 0), "l0");
  EXPECT_EQ(term->cursor_point(), (Point{5, 0}));
  term->resize(10, 2);
  EXPECT_EQ(term->history_size(), 4);
  EXPECT_EQ(line_text(*term, 0), "l4");
  EXPECT_EQ(term->cursor_point(), (Point{1, 0}));
}

TEST_F(VtTerm, AlternateScreenHasNoScrollbackAndRestoresThePrimary) {
  make(10, 3, 100);
  term->feed("one\r\ntwo");
  term->feed("\x1b[?1049h");
  EXPECT_TRUE(term->modes().alt_screen);
  term->feed("full\r\nscreen\r\napp\r\nmore");
  EXPECT_EQ(term->history_size(), 0);
  term->feed("\x1b[?1049l");
  EXPECT_FALSE(term->modes().alt_screen);
  EXPECT_EQ(line_text(*term, 0), "one");
  EXPECT_EQ(line_text(*term, 1), "two");
}

TEST_F(VtTerm, ModesFollowTheProgram) {
  make(10, 3);
  struct Case {
    const char* on;
    const char* off;
    bool TermModes::*mode;
  };
  const Case cases[] = {
      {"\x1b[?1h", "\x1b[?1l", &TermModes::app_cursor},
      {"\x1b[?2004h", "\x1b[?2004l", &TermModes::bracketed_paste},
      {"\x1b[?1006h", "\x1b[?1006l", &TermModes::sgr_mouse},
      {"\x1b[?1007h", "\x1b[?1007l", &TermModes::alternate_scroll},
      {"\x1b[?25l", "\x1b[?25h", &TermModes::show_cursor},
  };
  for (const auto& c : cases) {
    bool initially = term->modes().*c.mode;
    term->feed(c.on);
    EXPECT_NE(term->modes().*c.mode, initially) << c.on;
    term->feed(c.off);
    EXPECT_EQ(term->modes().*c.mode, initially) << c.off;
  }
  term->feed("\x1b[?1000h");
  EXPECT_EQ(term->modes().mouse, TermModes::Mouse::Click);
  term->feed("\x1b[?1002h");
  EXPECT_TRUE(term->modes().mouse_motion());
  term->feed("\x1b[?1002l\x1b[?1000l");
  EXPECT_FALSE(term->modes().mouse_tracking());
  term->feed(
      "\x1b[?1;2004h\x1b"
      "c");
  EXPECT_FALSE(term->modes().app_cursor);
  EXPECT_FALSE(term->modes().bracketed_paste);
}

// The bytes the terminal wrote back since the last call.
std::string written(RecordingListener& events) {
  std::string out;
  for (const auto& w : events.all<event::PtyWrite>()) out += w.text;
  events.clear();
  return out;
}

TEST_F(VtTerm, EveryModeOfOneSetOrResetApplies) {
  make(10, 3);
  // The form ncurses' terminfo turns the mouse on with.
  term->feed("\x1b[?1006;1000h");
  EXPECT_EQ(term->modes().mouse, TermModes::Mouse::Click);
  EXPECT_TRUE(term->modes().sgr_mouse);
  events.clear();
  term->feed("\x1b[?1000$p\x1b[?1006$p");
  EXPECT_EQ(written(events), "\x1b[?1000;1$y\x1b[?1006;1$y");
  // A reset with the mode second; the cursor keys' mode as the program and
  // DECRQM see it.
  term->feed("\x1b[?1h\x1b[?2004;1l\x1b[?1$p\x1b[?2004$p");
  EXPECT_FALSE(term->modes().app_cursor);
  EXPECT_EQ(written(events), "\x1b[?1;2$y\x1b[?2004;2$y");
  // A sequence cut by the end of a read.
  term->feed("\x1b[?1000;1002;10");
  term->feed("06h");
  EXPECT_EQ(term->modes().mouse, TermModes::Mouse::Drag);
  term->feed("\x1b[?1002;1006l");
  EXPECT_FALSE(term->modes().mouse_tracking());
  EXPECT_FALSE(term->modes().sgr_mouse);
  // SM: newline mode and then insert mode.
  term->feed("\x1b[2J\x1b[Habc\r\x1b[20;4hX\x1b[4;20l");
  EXPECT_EQ(line_text(*term, 0), "Xabc");
  term->feed("Y");
  EXPECT_EQ(line_text(*term, 0), "XYbc");
}

TEST_F(VtTerm, MouseEncodingIsTheLastOneSet) {
  make(10, 3);
  EXPECT_EQ(term->modes().mouse_encoding, MouseEncoding::X10);
  term->feed("\x1b[?1005h");
  EXPECT_EQ(term->modes().mouse_encoding, MouseEncoding::Utf8);
  term->feed("\x1b[?1015h");
  EXPECT_EQ(term->modes().mouse_encoding, MouseEncoding::Urxvt);
  term->feed("\x1b[?1005l");  // not the one in use: nothing changes
  EXPECT_EQ(term->modes().mouse_encoding, MouseEncoding::Urxvt);
  term->feed("\x1b[?1006h");
  EXPECT_EQ(term->modes().mouse_encoding, MouseEncoding::Sgr);
  term->feed("\x1b[?1006l");
  EXPECT_EQ(term->modes().mouse_encoding, MouseEncoding::X10);
  EXPECT_FALSE(term->modes().sgr_mouse);
}

TEST_F(VtTerm, X10sMouseModeReportsPressesOnly) {
  make(10, 3);
  term->feed("\x1b[?9h");
  EXPECT_EQ(term->modes().mouse, TermModes::Mouse::Click);
  EXPECT_TRUE(term->modes().presses_only());
  events.clear();
  term->feed("\x1b[?9$p");
  EXPECT_EQ(written(events), "\x1b[?9;1$y");
  // Normal tracking takes over while it is on.
  term->feed("\x1b[?1000h");
  EXPECT_FALSE(term->modes().presses_only());
  term->feed("\x1b[?1000l");
  EXPECT_TRUE(term->modes().presses_only());
  term->feed("\x1b[?9l\x1b[?9$p");
  EXPECT_FALSE(term->modes().mouse_tracking());
  EXPECT_EQ(written(events), "\x1b[?9;2$y");
}

TEST_F(VtTerm, KeypadAndReverseScreenModes) {
  make(10, 3);
  term->feed("\x1b=");
  EXPECT_TRUE(term->modes().app_keypad);
  term->feed("\x1b>");
  EXPECT_FALSE(term->modes().app_keypad);
  term->feed("\x1b=\x1b[!p");  // a soft reset puts the keypad back to numbers
  EXPECT_FALSE(term->modes().app_keypad);
  term->feed("\x1b[?5h");
  EXPECT_TRUE(term->modes().reverse_screen);
  term->feed("\x1b[?5l");
  EXPECT_FALSE(term->modes().reverse_screen);
}

TEST_F(VtTerm, Mode47SwitchesToTheAlternateScreenAndBack) {
  make(10, 3);
  term->feed("main");
  term->feed("\x1b[?47h");
  EXPECT_TRUE(term->modes().alt_screen);
  term->feed("\x1b[2J\x1b[HEEEE\x1b[?47$p");
  EXPECT_EQ(written(events), "\x1b[?47;1$y");
  term->feed("\x1b[?47l\x1b[?47$p\x1b[?1049$p");
  EXPECT_FALSE(term->modes().alt_screen);
  EXPECT_EQ(line_text(*term, 0), "main");
  EXPECT_EQ(written(events), "\x1b[?47;2$y\x1b[?1049;2$y");
  term->feed("\x1b[?1049h\x1b[?1049$p");
  EXPECT_EQ(written(events), "\x1b[?1049;1$y");
}

// Each screen keeps its own saved cursor, as in xterm (vttest's 11.8.7).
TEST_F(VtTerm, EachScreenKeepsItsOwnSavedCursor) {
  make(10, 5);
  term->feed(
      "\x1b[31m\x1b[3;4H\x1b"
      "7");  // the primary's: red at (2, 3)
  term->feed(
      "\x1b[?1047h\x1b[32m\x1b[2;2H\x1b"
      "7\x1b[0m");  // the alternate's
  term->feed(
      "\x1b[?1047l\x1b[H\x1b"
      "8");
  EXPECT_EQ(term->cursor_point(), (Point{2, 3}));
  term->feed("X");
  EXPECT_EQ(term->row(2).cells[3].fg, Color::named(1));
  term->feed(
      "\x1b[?1047h\x1b[H\x1b"
      "8");
  EXPECT_EQ(term->cursor_point(), (Point{1, 1}));
  term->feed("Y");
  EXPECT_EQ(term->row(1).cells[1].fg, Color::named(2));
  // 1049 saves the primary's on the way in and restores it on the way out,
  // whatever the alternate screen saved meanwhile; and with CSI s and u.
  term->feed(
      "\x1b[?1047l\x1b[0m\x1b[5;6H\x1b[?1049h\x1b[1;1H\x1b"
      "7\x1b[?1049l");
  EXPECT_EQ(term->cursor_point(), (Point{4, 5}));
  term->feed("\x1b[2;2H\x1b[s\x1b[?1047h\x1b[4;4H\x1b[s\x1b[?1047l\x1b[H\x1b[u");
  EXPECT_EQ(term->cursor_point(), (Point{1, 1}));
}

TEST_F(VtTerm, CursorReportCountsFromTheTopMarginInOriginMode) {
  make(20, 12);
  term->feed("\x1b[5;10r\x1b[?6h\x1b[2;3H\x1b[6n\x1b[?6n");
  EXPECT_EQ(written(events), "\x1b[2;3R\x1b[?2;3R");
  EXPECT_EQ(term->cursor_point(), (Point{5, 2}));
  term->feed("\x1b[?6l\x1b[6;3H\x1b[6n");
  EXPECT_EQ(written(events), "\x1b[6;3R");
}

TEST_F(VtTerm, TheColumnModeClearsTheScreenAndResetsTheMargins) {
  make(20, 12);
  for (const char* mode : {"\x1b[?3l", "\x1b[?3h", "\x1b[?7;3l"}) {
    term->feed("\x1b[Habc\x1b[5;10r\x1b[7;4H");
    term->feed(mode);
    EXPECT_EQ(line_text(*term, 0), "") << mode;
    EXPECT_EQ(term->cursor_point(), (Point{0, 0})) << mode;
    // No margins: origin mode counts from the top row, and text goes on
    // below the old region.
    term->feed("\x1b[?6h\x1b[12;1Hx\x1b[6n\x1b[?6l\x1b[?7h");
    EXPECT_EQ(line_text(*term, 11), "x") << mode;
    EXPECT_EQ(written(events), "\x1b[12;2R") << mode;
  }
}

TEST_F(VtTerm, ColoursInTheColonFormsAndTheUnderlineColour) {
  make(20, 2);
  term->feed("\x1b[38:2::255:0:0mR\x1b[38:2:0:255:0mG\x1b[0;48:5:196mB\x1b[0m");
  // The underline colour changes no other attribute, in either form.
  term->feed("\x1b[58:2::1:2:3;1mU\x1b[0;58;5;3mV\x1b[58;2;9;9;9mW");
  const auto& cells = term->row(0).cells;
  EXPECT_EQ(cells[0].fg, Color::direct({255, 0, 0}));
  EXPECT_EQ(cells[1].fg, Color::direct({0, 255, 0}));
  EXPECT_EQ(cells[2].bg, Color::indexed(196));
  EXPECT_EQ(cells[3].flags, flag::kBold);
  EXPECT_EQ(cells[4].flags, 0);
  EXPECT_EQ(cells[5].flags, 0);
  EXPECT_EQ(cells[5].fg, Color::named(kForeground));
}

TEST_F(VtTerm, AnUnderlinedCellKeepsItsUnderlineColour) {
  make(40, 4);
  const Color text = Color::named(kForeground);
  struct Case {
    const char* sgr;
    Color want;
  } cases[] = {
      {"\x1b[4;58;5;196m", Color::indexed(196)},
      {"\x1b[4;58;2;1;2;3m", Color::direct({1, 2, 3})},
      {"\x1b[4;58:5:33m", Color::indexed(33)},
      {"\x1b[4;58:2::10:20:30m", Color::direct({10, 20, 30})},
      {"\x1b[4;58:2:40:50:60m", Color::direct({40, 50, 60})},
      {"\x1b[4:3;58;5;2m", Color::indexed(2)},
      {"\x1b[58;5;9;4m", Color::indexed(9)},
      {"\x1b[4;58;5;196;59m", text},
      {"\x1b[4;58;5;196;0;4m", text},
      {"\x1b[4m", text},
  };
  for (const auto& c : cases) {
    term->feed(std::string("\x1b[H\x1b[0m") + c.sgr + "x");
    EXPECT_EQ(term->row(0).cells[0].underline, c.want) << c.sgr + 1;
    EXPECT_EQ(term->row(0).cells[0].fg, text) << c.sgr + 1;
  }
  // The colour stays with the pen; text not underlined carries none, and
  // a line erased with it is blank.
  term->feed("\x1b[H\x1b[0;58;5;1mplain\x1b[4mline\x1b[24mend\x1b[2;1H\x1b[K");
  const auto& row = term->row(0).cells;
  EXPECT_EQ(row[0].underline, text);
  EXPECT_EQ(row[5].underline, Color::indexed(1));
  EXPECT_EQ(row[9].underline, text);
  EXPECT_EQ(term->row(1).cells[0], Cell{});
  // A saved cursor brings it back, and the plain-text path writes it too.
  term->feed(
      "\x1b[3;1H\x1b[0;4;58;2;7;8;9m\x1b"
      "7\x1b[0mq\x1b"
      "8ab");
  EXPECT_EQ(term->row(2).cells[0].underline, Color::direct({7, 8, 9}));
  EXPECT_EQ(term->row(2).cells[1].underline, Color::direct({7, 8, 9}));
}

// VT52 mode, as vttest's menu 7 drives it: entered with DECRST 2, its
// moves, erases, cursor address (cut by the end of a read too), reverse
// line feed, graphics set and identify; ESC < gives ANSI back.
TEST_F(VtTerm, Vt52ModeReadsItsOwnSequences) {
  make(20, 6);
  term->feed("before\x1b[?2l");
  EXPECT_TRUE(term->modes().vt52);
  // Home and erase, ESC Y to line 4 and column 4, then up, down, left and
  // right (ESC A, B, D, C).
  term->feed(
      "\x1bH\x1bJ\x1bY$$ab\x1b"
      "Ac\x1b"
      "B\x1b"
      "Dd\x1b"
      "Ce");
  EXPECT_EQ(line_text(*term, 0), "");
  EXPECT_EQ(line_text(*term, 3), "      c");
  EXPECT_EQ(line_text(*term, 4), "    abd e");
  // ESC Y's row and column in other reads than the ESC Y; ESC K erases to
  // the line's end.
  term->feed("\x1bY");
  term->feed("\"");
  term->feed("!xyz\x1bY\"#\x1bK");
  EXPECT_EQ(line_text(*term, 2), " xy");
  EXPECT_EQ(term->cursor_point(), (Point{2, 3}));
  // Reverse line feed at the top scrolls down; VT52's graphics set has
  // its scan-line bars, subscripts and signs.
  term->feed(
      "\x1bH\x1bI\x1b"
      "Faqsx~\x1bGq");
  EXPECT_EQ(line_text(*term, 0), "\u2588\u2500\u23bd\u2084\u00b6q");
  EXPECT_EQ(line_text(*term, 3), " xy");
  // Identify; and CSI is not VT52's (its ESC goes, the rest is text).
  events.clear();
  term->feed("\x1bZ\x1b[2J");
  EXPECT_EQ(written(events), "\x1b/Z");
  EXPECT_EQ(line_text(*term, 0), "\u2588\u2500\u23bd\u2084\u00b6q2J");
  EXPECT_EQ(line_text(*term, 3), " xy");
  // Back to ANSI in the same read.
  term->feed("\x1b<\x1b[2J\x1b[1;1Hansi");
  EXPECT_FALSE(term->modes().vt52);
  EXPECT_EQ(line_text(*term, 0), "ansi");
  EXPECT_EQ(line_text(*term, 3), "");
}

TEST_F(VtTerm, DoubleSizeRowsAreMarkedAndMoveWithTheirText) {
  make(10, 4);
  term->feed("\x1b#6wide\r\n\x1b#3top\r\n\x1b#4top\r\nplain");
  EXPECT_EQ(term->row(0).size, LineSize::DoubleWidth);
  EXPECT_EQ(term->row(1).size, LineSize::DoubleTop);
  EXPECT_EQ(term->row(2).size, LineSize::DoubleBottom);
  EXPECT_EQ(term->row(3).size, LineSize::Normal);
  // Half the columns: the text wraps at the fifth.
  term->feed("\x1b[1;1H\x1b#6abcdefg");
  EXPECT_EQ(line_text(*term, 0), "abcde");
  EXPECT_EQ(term->cursor_point().line, 1);
  // A scroll takes the marks along; the new row is a normal one.
  term->feed("\x1b[4;1H\n");
  EXPECT_EQ(term->row(0).size, LineSize::DoubleTop);
  EXPECT_EQ(term->row(1).size, LineSize::DoubleBottom);
  EXPECT_EQ(term->row(3).size, LineSize::Normal);
  term->feed("\x1b#5");
  EXPECT_EQ(term->row(3).size, LineSize::Normal);
  term->feed("\x1b[2J");
  for (int r = 0; r < 4; ++r) EXPECT_EQ(term->row(r).size, LineSize::Normal) << r;
}

TEST_F(VtTerm, PrimaryAttributesSayAVt220WithColour) {
  make(10, 3);
  term->feed("\x1b[c\x1b[0c");
  EXPECT_EQ(written(events), "\x1b[?62;22c\x1b[?62;22c");
}

TEST_F(VtTerm, CursorShapeFromTheProgramElseTheConfiguration) {
  make(10, 3);
  EXPECT_EQ(term->cursor_shape(), CursorShape::Block);
  term->feed("\x1b[5 q");
  EXPECT_EQ(term->cursor_shape(), CursorShape::Beam);
  term->feed("\x1b[3 q");
  EXPECT_EQ(term->cursor_shape(), CursorShape::Underline);
  term->feed("\x1b[0 q");
  TermConfig beam;
  beam.cursor_shape = CursorShape::Beam;
  term->set_options(beam);
  EXPECT_EQ(term->cursor_shape(), CursorShape::Beam);
  term->feed("\x1b[?25l");
  EXPECT_EQ(term->cursor_shape(), CursorShape::Hidden);
}

TEST_F(VtTerm, TitlesAndTheirReset) {
  make(10, 3);
  term->feed("\x1b]2;hello\x07");
  EXPECT_EQ(term->title(), "hello");
  auto titles = events.all<event::Title>();
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0].text, "hello");
  events.clear();
  term->set_options(TermConfig{});
  EXPECT_EQ(events.all<event::Title>().size(), 1u);
  term->feed("\x1b]2;\x07");
  EXPECT_EQ(events.all<event::ResetTitle>().size(), 1u);
}

TEST_F(VtTerm, HyperlinksFromOsc8AttachToCells) {
  make(30, 2);
  term->feed(
      "a\x1b]8;id=x;https://example.com/a\x1b\\link\x1b]8;;\x1b\\b"
      "\x1b]8;;https://example.com/b\x07one\x1b]8;;\x07 \x1b]8;;https://example.com/b\x07two"
      "\x1b]8;;\x07");
  const auto& c = term->row(0).cells;
  EXPECT_EQ(term->hyperlink(c[0]), nullptr);
  ASSERT_NE(term->hyperlink(c[1]), nullptr);
  EXPECT_EQ(term->hyperlink(c[1])->uri, "https://example.com/a");
  EXPECT_EQ(term->hyperlink(c[1])->id, "x");
  EXPECT_EQ(c[1].link, c[4].link);
  EXPECT_EQ(term->hyperlink(c[5]), nullptr);
  // Two openings without an id are links of their own, even to one target.
  EXPECT_NE(c[6].link, 0u);
  EXPECT_NE(c[6].link, c[10].link);
  EXPECT_EQ(term->hyperlink(c[6])->uri, term->hyperlink(c[10])->uri);
  // The same id and target again is the same link.
  term->feed("\x1b]8;id=x;https://example.com/a\x07z\x1b]8;;\x07");
  EXPECT_EQ(term->row(0).cells[13].link, c[1].link);
}

TEST_F(VtTerm, ClipboardWritesAndReadsAreEvents) {
  make(10, 2);
  term->feed("\x1b]52;c;aGVsbG8=\x07\x1b]52;p;?\x07\x1b]52;c;!!!\x07");
  auto stores = events.all<event::ClipboardStore>();
  ASSERT_EQ(stores.size(), 1u);  // the malformed one is dropped
  EXPECT_EQ(stores[0].text, "hello");
  EXPECT_EQ(stores[0].kind, 'c');
  EXPECT_EQ(events.all<event::ClipboardLoad>().size(), 1u);
}

TEST_F(VtTerm, ColourQueriesAndSettings) {
  make(10, 2);
  term->feed("\x1b]11;?\x07\x1b]4;100;?\x1b\\\x1b]4;1;rgb:ff/80/00\x07\x1b]10;#102030\x07");
  auto reqs = events.all<event::ColorRequest>();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].index, kBackground);
  EXPECT_EQ(reqs[0].format({0x12, 0x34, 0x56}), "\x1b]11;rgb:1212/3434/5656\x1b\\");
  EXPECT_EQ(reqs[1].index, 100);
  EXPECT_EQ(reqs[1].format({135, 135, 0}), "\x1b]4;100;rgb:8787/8787/0000\x1b\\");
  EXPECT_EQ(term->color(1), (Rgb{255, 128, 0}));
  EXPECT_EQ(term->color(kForeground), (Rgb{0x10, 0x20, 0x30}));
  term->feed("\x1b]104\x07\x1b]110\x07");
  EXPECT_FALSE(term->color(1));
  EXPECT_FALSE(term->color(kForeground));
}

TEST_F(VtTerm, RepliesAndSizeReportsGoBackToTheProgram) {
  make(12, 5);
  term->feed("\x1b[6n\x1b[18t\x1b[14t\x1b[16t");
  auto writes = events.all<event::PtyWrite>();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].text, "\x1b[1;1R");
  EXPECT_EQ(writes[1].text, "\x1b[8;5;12t");
  auto size = events.all<event::TextAreaSizeRequest>();
  ASSERT_EQ(size.size(), 2u);
  EXPECT_EQ(size[0].format({12, 5, 8, 16}), "\x1b[4;80;96t");
  // The area as it is: 80 cells of 7.81 pixels are 625 of them, not 560.
  EXPECT_EQ(size[0].format({80, 24, 8, 17, 625, 408}), "\x1b[4;408;625t");
  EXPECT_EQ(size[1].format({80, 24, 8, 17, 625, 408}), "\x1b[6;17;8t");
}

TEST_F(VtTerm, BellIsAnEvent) {
  make(10, 2);
  term->feed("\x07\x07");
  EXPECT_EQ(events.all<event::Bell>().size(), 2u);
}

TEST_F(VtTerm, DisplayOffsetStaysOnItsLinesWhileOutputArrives) {
  make(10, 3, 100);
  for (int i = 0; i < 10; ++i) term->feed("l" + std::to_string(i) + "\r\n");
  term->scroll_display(2);
  EXPECT_EQ(term->display_offset(), 2);
  term->feed("more\r\n");
  EXPECT_EQ(term->display_offset(), 3);
  term->scroll_display(1000);
  EXPECT_EQ(term->display_offset(), term->history_size());
  term->scroll_to_bottom();
  EXPECT_EQ(term->display_offset(), 0);
}

TEST_F(VtTerm, ClearingTheBufferKeepsThePromptRow) {
  make(10, 5, 100);
  for (int i = 0; i < 8; ++i) term->feed("out" + std::to_string(i) + "\r\n");
  term->feed("$ ab");
  Point cursor = term->cursor_point();
  Row keep = term->row(cursor.line);
  term->clear_screen_and_history();
  term->restore_top_row(keep, cursor.column);
  EXPECT_EQ(term->history_size(), 0);
  EXPECT_EQ(line_text(*term, 0), "$ ab");
  EXPECT_EQ(line_text(*term, 1), "");
  EXPECT_EQ(term->cursor_point(), (Point{0, 4}));
  term->feed("c");
  EXPECT_EQ(line_text(*term, 0), "$ abc");
}

}  // namespace
}  // namespace desktop::terminal
