// Plain text takes a path around libvterm. Fed one byte at a time, every
// character goes through libvterm instead: both must leave the same grid.
#include <gtest/gtest.h>

#include "desktop/terminal/vt/term.h"
#include "desktop/terminal/vt/testing.h"

namespace desktop::terminal {
namespace {

std::string dump(const Term& t) {
  std::string out;
  for (int l = t.topmost_line(); l <= t.bottommost_line(); ++l) {
    const Row& r = t.row(l);
    out += std::to_string(l) + (r.wrapped ? "+" : " ") + "|";
    for (const Cell& c : r.cells) {
      out += c.ch ? std::to_string(uint32_t(c.ch)) : ".";
      if (c.flags) out += "f" + std::to_string(c.flags);
      if (!(c.fg == Color::named(kForeground))) out += "c" + std::to_string(c.fg.bits);
      if (!(c.bg == Color::named(kBackground))) out += "b" + std::to_string(c.bg.bits);
      out += ",";
    }
    out += "\n";
  }
  Point cur = t.cursor_point();
  out += "cursor " + std::to_string(cur.line) + "," + std::to_string(cur.column);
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
    EXPECT_EQ(dump(whole), dump(bytes)) << ::testing::PrintToString(s);
  }
}

}  // namespace
}  // namespace desktop::terminal
