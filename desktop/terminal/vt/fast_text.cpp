// Plain text without libvterm: printable ASCII, CR, LF, BS and HT placed in
// our grid directly, with libvterm's own rules (its pending wrap, its tab
// stops, its scrolling at the bottom), in its simplest state only. Anything
// else in the text goes to libvterm where it stands, after libvterm has been
// brought to where the text left it.
#include <vterm.h>

#include "desktop/terminal/vt/term.h"

namespace desktop::terminal {

namespace {

bool plain_char(unsigned char c) {
  return c >= 0x20 && c < 0x7f;
}

// Appends CUP to the 1-based row and column (formatted by hand: it is
// written after every read of plain text).
char* put_cup(char* out, int row, int col) {
  auto put_number = [&](int n) {
    char digits[12];
    int k = 0;
    do {
      digits[k++] = char('0' + n % 10);
      n /= 10;
    } while (n > 0);
    while (k > 0) *out++ = digits[--k];
  };
  *out++ = '\x1b';
  *out++ = '[';
  put_number(row);
  *out++ = ';';
  put_number(col);
  *out++ = 'H';
  return out;
}

}  // namespace

bool Term::fast_ready() {
  const int rows = screen_lines();
  if (!fast_path_ || !seq_.plain_text(rows)) return false;
  // Tiny screens stay libvterm's (its wide characters and double-width rows
  // at the edges).
  if (columns() < 4 || rows < 2) return false;
  if (line_attrs_) {
    // Double-width rows move with libvterm's scrolling, not with ours.
    for (int r = 0; r < rows; ++r) {
      const VTermLineInfo* info = vterm_state_get_lineinfo(state_, r);
      if (info && (info->doublewidth || info->doubleheight)) return false;
    }
    line_attrs_ = false;
  }
  return true;
}

void Term::mend_wide_halves(Row& r, int col, int width) {
  Cell& target = r.cells[size_t(col)];
  // Writing over half of a wide character clears the other half.
  if ((target.flags & flag::kWideCharSpacer) && col > 0) r.cells[size_t(col - 1)] = blank_cell();
  if ((target.flags & flag::kWideChar) && width == 1 && col + 1 < int(r.cells.size()))
    r.cells[size_t(col + 1)] = blank_cell();
}

// The cursor as libvterm keeps it: a position and whether the next
// printable character wraps first (its phantom column). `wrap` is -1 while
// not known: libvterm does not tell, and it can only hold at the last two
// columns (the last for a narrow character, the one before for a wide one).
size_t Term::fast_text(std::string_view text) {
  Grid& g = grid();
  const int rows = g.rows(), cols = g.columns();
  struct Cursor {
    int row, col, wrap;
    bool same_place(const Cursor& o) const { return row == o.row && col == o.col; }
  };
  auto read_vterm = [&] {
    VTermPos p;
    vterm_state_get_cursorpos(state_, &p);
    return Cursor{p.row, p.col, p.col < cols - 2 ? 0 : -1};
  };
  Cursor vt = fast_cursor_ ? Cursor{fast_cursor_->row, fast_cursor_->col, fast_cursor_->wrap}
                           : read_vterm();
  if (vt.row < 0 || vt.row >= rows || vt.col < 0 || vt.col >= cols) return 0;
  Cursor cur = vt;  // where the text has put the cursor; libvterm is at `vt`
  // The last character placed here: libvterm places it again (unseen) when
  // it catches up, so that what it repeats (REP), joins a mark to and wraps
  // after is that character.
  bool replay = false;
  int last_row = 0, last_col = 0;
  char last_ch = 0;

  auto catch_up = [&] {
    char seq[64];
    char* end = seq;
    if (replay) {
      // CR first: a move to where libvterm already is would keep its wrap.
      *end++ = '\r';
      end = put_cup(end, last_row + 1, last_col + 1);
      *end++ = last_ch;
      vt = last_col + 1 >= cols ? Cursor{last_row, cols - 1, 1} : Cursor{last_row, last_col + 1, 0};
      replay = false;
    }
    if (!cur.same_place(vt) || cur.wrap != vt.wrap) {
      if (vt.wrap != 0) *end++ = '\r';
      end = put_cup(end, cur.row + 1, cur.col + 1);
      vt = cur;
    }
    if (end == seq) return;
    mirroring_ = true;
    write_vterm(seq, size_t(end - seq));
    mirroring_ = false;
  };

  const Cell pen = pen_cell();
  const size_t n = text.size();
  size_t i = 0, fast = 0, handed = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool tab = c == '\t' && seq_.tabs_default();
    // A printable character right before one of more bytes goes to libvterm
    // with it: a combining mark joins it there.
    size_t run_end = i;
    if (plain_char(c)) {
      while (run_end < n && plain_char(static_cast<unsigned char>(text[run_end]))) ++run_end;
      if (run_end < n && static_cast<unsigned char>(text[run_end]) >= 0x80) --run_end;
    }
    if (cur.wrap >= 0 && (run_end > i || c == '\r' || c == '\n' || c == '\b' || tab)) {
      const Cursor from = cur;
      if (plain_char(c)) {
        // A run of printable characters, row by row.
        while (i < run_end) {
          if (cur.wrap) {
            if (cur.row == rows - 1) {
              on_scroll(0, rows, 0, cols, 1, 0);
            } else {
              ++cur.row;
            }
            cur.col = 0;
            cur.wrap = 0;
          }
          if (cur.col == 0) wraps_.wraps_into(g, cur.row, 1);
          Row& r = g.at(cur.row);
          size_t end = std::min(run_end, i + size_t(cols - cur.col));
          int col = cur.col;
          for (; i < end; ++i, ++col) {
            Cell& cell = r.cells[size_t(col)];
            if (cell.flags & (flag::kWideChar | flag::kWideCharSpacer)) mend_wide_halves(r, col, 1);
            cell = pen;
            cell.ch = char32_t(static_cast<unsigned char>(text[i]));
          }
          r.touch(size_t(col + 1));
          last_row = cur.row;
          last_col = col - 1;
          last_ch = text[i - 1];
          replay = true;
          wraps_.placed(cur.row, col, cols);
          if (col >= cols) {
            r.wrapped = false;
            cur.col = cols - 1;
            cur.wrap = 1;
          } else {
            cur.col = col;
          }
        }
      } else {
        if (c == '\r') {
          cur.col = 0;
        } else if (c == '\n') {
          if (cur.row == rows - 1) {
            on_scroll(0, rows, 0, cols, 1, 0);
          } else {
            ++cur.row;
          }
        } else if (c == '\b') {
          if (cur.col > 0) --cur.col;
        } else {  // HT: the next multiple of 8, at most the last column
          while (cur.col < cols - 1) {
            ++cur.col;
            if (cur.col % 8 == 0) break;
          }
        }
        ++i;
      }
      // libvterm tells of a move once, after the text or the control, and a
      // move ends its pending wrap.
      if (!cur.same_place(from)) {
        if (!plain_char(c)) cur.wrap = 0;
        wraps_.cursor_moved({cur.row, cur.col});
      }
      fast = i;
      continue;
    }
    // libvterm's own: another control, a character of more than one byte,
    // or anything while its pending wrap is not known. Mostly plain text
    // goes on here; text that is mostly libvterm's goes to it whole, and
    // so does what follows a control string (the text the scanner hands
    // over runs across them).
    if (c == 0x1b || handed > 16 + fast / 16) break;
    // Text with characters of more than one byte goes to libvterm up to the
    // next control, as libvterm would have decoded it in one piece.
    size_t len = 1;
    if (c >= 0x80 || (i + 1 < n && static_cast<unsigned char>(text[i + 1]) >= 0x80)) {
      while (i + len < n) {
        unsigned char b = static_cast<unsigned char>(text[i + len]);
        if (b < 0x20 || b == 0x7f) break;
        ++len;
      }
    }
    catch_up();
    const Cursor before = vt;
    write_vterm(text.data() + i, len);
    i += len;
    ++handed;
    vt = read_vterm();
    if (vt.row < 0 || vt.row >= rows || vt.col < 0 || vt.col >= cols) {
      cur = vt;
      break;
    }
    if (len == 1 && plain_char(c)) {
      // One narrow character: libvterm stays in place only to wait at the
      // last column.
      vt.wrap = vt.same_place(before) ? 1 : 0;
    } else if (len > 1 || plain_char(c)) {
      // More than one character: the guess from where libvterm is.
    } else if (vt.same_place(before) && before.wrap >= 0) {
      vt.wrap = before.wrap;  // a control that did not move keeps the wait
    } else if (!vt.same_place(before)) {
      vt.wrap = 0;
    }
    cur = vt;
    // SO and SI may have left ASCII.
    if (!seq_.ascii_in_gl()) break;
  }
  catch_up();
  fast_cursor_ = FastCursor{vt.row, vt.col, vt.wrap};
  return i;
}

}  // namespace desktop::terminal
