// Plain text takes a path around libvterm. Fed one byte at a time, or with
// the path switched off, every character goes through libvterm instead: all
// must leave the same screen, scrollback and cursor.
#include <gtest/gtest.h>

#include <random>

#include "desktop/terminal/vt/term.h"
#include "desktop/terminal/vt/testing.h"

namespace desktop::terminal {
namespace {

// Every line from the oldest saved one: its wrap, each cell (character,
// marks, attributes, colours, link), then the cursor and the modes.
std::string dump(const Term& t, bool links = true) {
  std::string out;
  for (int l = t.topmost_line(); l <= t.bottommost_line(); ++l) {
    out += std::to_string(l) + (t.wraps(l) ? "+" : " ") + "|";
    for (uint32_t col = 0; col < uint32_t(t.columns()); ++col) {
      const Cell& c = t.cell({l, col});
      out += c.ch ? std::to_string(uint32_t(c.ch)) : ".";
      if (c.flags) out += "f" + std::to_string(c.flags);
      if (!(c.fg == Color::named(kForeground))) out += "c" + std::to_string(c.fg.bits);
      if (!(c.bg == Color::named(kBackground))) out += "b" + std::to_string(c.bg.bits);
      if (const std::u32string* z = t.zerowidth(c))
        for (char32_t m : *z) out += "z" + std::to_string(uint32_t(m));
      if (const Hyperlink* h = links ? t.hyperlink(c) : nullptr) out += "l" + h->uri;
      out += ",";
    }
    out += "\n";
  }
  Point cur = t.cursor_point();
  out += "cursor " + std::to_string(cur.line) + "," + std::to_string(cur.column);
  TermModes m = t.modes();
  out += " alt " + std::to_string(m.alt_screen) + " shown " + std::to_string(m.show_cursor);
  return out;
}

TEST(VtFastPath, LeavesTheGridLibvtermWould) {
  const std::string streams[] = {
      "hello world\r\nsecond line that is long enough to wrap around\r\nthird",
      "exactly10!\r\nnext",  // a line that fills its row
      "abcdefghij"
      "klm",                                // a pending wrap across the run
      "\x1b(0lqqqk\x1b(B ascii again\r\n",  // line drawing in G0
      "\x0e"
      "abc"
      "\x0f"
      "def\r\n",                                 // SO/SI
      "\x1b[4hinsert\x1b[4l plain\r\n\x1b[Hxx",  // insert mode
      "ab\x1b[3bcd\r\n",                         // REP repeats the last character
      "e\xcc\x81"
      "tre\r\n",                                        // a combining mark after ASCII
      "\x1b[2;3rregion\r\n1\r\n2\r\n3\r\n4\r\n\x1b[r",  // a scroll region
      "\x1b[?6h\x1b[2;4rorigin\r\n\x1b[?6l\x1b[r",
      "\x1b[?7lno autowrap at all here\r\n\x1b[?7h",
      "\x1b[20hnewline\nmode\x1b[20l\r\n",
      "\xe4\xb8\xad\xe6\x96\x87"
      "\r"
      "abc\r\n",  // narrow over wide
      "\x1b[31mred \x1b[1mbold\x1b[0m plain\r\n\x1b[44mblue bg\r\n",
      "\x1b"
      "Nq plain\r\n",  // a single shift
      "tab\there\r\n\x08"
      "back\r\n",
      "\x1b]8;;https://example.com\x07link\x1b]8;;\x07 after\r\n",
  };
  for (const auto& s : streams) {
    NullListener none;
    Term whole(TermConfig{}, 10, 4, &none);
    Term bytes(TermConfig{}, 10, 4, &none);
    whole.feed(s);
    for (char c : s) bytes.feed(std::string_view(&c, 1));
    // libvterm 0.1.4 hands an OSC cut over writes to us in pieces: links
    // are compared where the reads are the same.
    EXPECT_EQ(dump(whole, false), dump(bytes, false)) << ::testing::PrintToString(s);
  }
}

// Pieces of program output: text that fills, wraps and scrolls, the plain
// controls, characters of more than one byte, and the sequences that change
// what plain text does (margins, modes, character sets, tab stops, screens).
// REP comes right after a character: libvterm 0.1.4 loops for ever when the
// last glyph had no width.
std::string random_piece(std::mt19937& rng, int cols, int rows) {
  auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
  static const std::string kFixed[] = {
      "\r\n",
      "\n",
      "\r",
      "\t",
      "\t\t",
      "\b",
      "\b\b",
      "\r\n\r\n",
      "\xe4\xb8\xad",
      "\xf0\x9f\x98\x80",
      "\xcc\x81",
      "\xc3\xa9",
      "e\xcc\x81\xcc\xa3",
      "\x1b[31m",
      "\x1b[1;44m",
      "\x1b[0m",
      "\x1b[4:3m",
      "\x1b[38;5;200m",
      "\x1b[2;7m",
      "\x1b[m",
      "\x1b[K",
      "\x1b[1K",
      "\x1b[2J",
      "\x1b[J",
      "\x1b[r",
      "\x1b[4h",
      "\x1b[4l",
      "\x1b[?6h",
      "\x1b[?6l",
      "\x1b[?7l",
      "\x1b[?7h",
      "\x1b[20h",
      "\x1b[20l",
      "\x1bH",
      "\x1b[g",
      "\x1b[3g",
      "\x1b[!p",
      "\x1b"
      "c",
      "x\x1b[3b",
      "y\x1b[b",
      "\x0e",
      "\x0f",
      "\x1b)0",
      "\x1b(0",
      "\x1b(B",
      "\x1b[?1049h",
      "\x1b[?1049l",
      "\x1bM",
      "\x1b"
      "D",
      "\x1b"
      "E",
      "\x1b"
      "7",
      "\x1b"
      "8",
      "\x07",
      "\x0b",
      "\x0c",
      std::string(1, '\0'),
      "\x1b[2@",
      "\x1b[2P",
      "\x1b[L",
      "\x1b[M",
      "\x1b[S",
      "\x1b[T",
      "\x1b[3X",
      "\x1b#6",
      "\x1b#5",
      "\x1b]0;title\x07",
      "\x1b]8;;https://example.com/a\x07",
      "\x1b]8;;\x1b\\",
      "\x1b[?69h\x1b[2;5s",
      "\x1b[?69l",
      "\x1b[5C",
      "\x1b[3D",
      "\x1b[G",
      "\x1b"
      "Nq",
      "\x1b[?25l",
      "\x1b[?25h",
      "\x1b[s",
      "\x1b[u",
  };
  switch (pick(6)) {
    case 0:
    case 1: {  // plain text, often as long as a row or longer
      int lens[] = {1 + pick(8), cols - 1, cols, cols + 1, 1 + pick(3 * cols)};
      std::string out;
      for (int n = lens[pick(5)]; n > 0; --n) out += char(0x20 + pick(95));
      return out;
    }
    case 2:
      return pick(2) ? "\r\n" : "\n";
    case 3: {  // a place on the screen or a scroll region, sometimes off it
      char seq[32];
      if (pick(3)) {
        std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", 1 + pick(rows + 1), 1 + pick(cols + 1));
      } else {
        int top = 1 + pick(rows);
        std::snprintf(seq, sizeof seq, "\x1b[%d;%dr", top, top + pick(rows));
      }
      return seq;
    }
    default:
      return kFixed[pick(int(std::size(kFixed)))];
  }
}

TEST(VtFastPath, RandomOutputLeavesWhatLibvtermAloneWould) {
  std::mt19937 rng(20261230);
  const int widths[] = {4, 5, 10, 13, 65, 80};
  const int heights[] = {1, 2, 3, 5, 24};
  for (int round = 0; round < 1500; ++round) {
    const int cols = widths[rng() % std::size(widths)];
    const int rows = heights[rng() % std::size(heights)];
    NullListener none;
    TermConfig config;
    config.scrollback = 30;
    Term fast(config, cols, rows, &none);
    Term slow(config, cols, rows, &none);
    slow.use_fast_path(false);
    std::string stream;
    for (int piece = 0; piece < 60; ++piece) stream += random_piece(rng, cols, rows);
    // The same reads for both, cut anywhere (in a sequence, in a character).
    size_t at = 0;
    while (at < stream.size()) {
      size_t n = std::min(stream.size() - at, size_t(1 + rng() % 200));
      fast.feed(std::string_view(stream).substr(at, n));
      slow.feed(std::string_view(stream).substr(at, n));
      at += n;
      if (dump(fast) != dump(slow)) break;
    }
    ASSERT_EQ(dump(fast), dump(slow)) << cols << "x" << rows << " after " << at << " bytes of "
                                      << ::testing::PrintToString(stream);
  }
}

TEST(VtFastPath, WrapsTabsAndControlsAsLibvtermDoes) {
  // Crafted: the pending wrap at the last column and at the bottom, what
  // ends it and what keeps it, tabs, and a resize in the middle.
  const std::string streams[] = {
      "0123456789abc",                       // wraps once
      "0123456789\r\nnext",                  // fills its row, then CR LF
      "0123456789\rX",                       // CR ends the wait
      "0123456789\bX",                       // so does BS
      "0123456789\tX",                       // a tab at the last column stays
      "0123456789\nX",                       // LF keeps the wait and wraps again
      "\x1b[4;1H0123456789\nX",              // ... at the bottom too
      "\x1b[4;1H0123456789X\x1b[3b",         // REP after a wrap at the bottom
      "\x1b[4;1H0123456789\xcc\x81",         // a mark joins the last column's character
      "a\tb\tc\td\r\n\t\t\tx\bY",            // tab stops every 8
      "\x1b[3g\tx\r\n\x1bHab\r\x1b[!pc\td",  // cleared stops, a set one, a soft reset
      "\x1b#6wide line\r\n\x1b#6and more text\r\n\r\n\r\n\r\n",  // double-width rows
      "\xe4\xb8\xad\xe6\x96\x87"
      "abcdef\xe4\xb8\xad\xe4\xb8\xad",                     // wide ones at the end
      "abcdefgh\xe4\xb8\xad",                               // wide at the last two
      "abcdefghi\xe4\xb8\xadx",                             // wide wraps whole
      "\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad\rabcdefg\r\n",  // narrow over wide halves
      "abc\xe4x\r\n",                                       // a broken character
  };
  for (const auto& s : streams) {
    for (size_t cut = 0; cut <= s.size(); ++cut) {
      NullListener none;
      Term fast(TermConfig{}, 10, 4, &none);
      Term slow(TermConfig{}, 10, 4, &none);
      slow.use_fast_path(false);
      for (Term* t : {&fast, &slow}) {
        t->feed(std::string_view(s).substr(0, cut));
        t->resize(cut % 2 ? 10 : 9, 4);
        t->feed(std::string_view(s).substr(cut));
      }
      EXPECT_EQ(dump(fast), dump(slow)) << ::testing::PrintToString(s) << " cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace desktop::terminal
