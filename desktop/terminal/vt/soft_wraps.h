// Soft-wrap detection: where the last glyph ended, kept until the cursor
// moves elsewhere or the rows under it move. A glyph at the start of the
// next row right after one that reached the end of its row, with no cursor
// movement between, is a soft wrap. A part of its Term, on its hot path
// (inline).
#pragma once

#include <algorithm>

#include "desktop/terminal/vt/grid.h"

namespace desktop::terminal {

class SoftWraps {
 public:
  // A glyph, or a run of them, in `row` ended before column `end`.
  void placed(int row, int end, int columns) {
    pending_ = true;
    row_ = row;
    end_ = end;
    cursor_ = {row, std::min(end, columns - 1)};
  }
  // libvterm's cursor moved there: anywhere but past the glyph ends it.
  void cursor_moved(GridPos to) {
    if (pending_ && !(cursor_ == to)) pending_ = false;
  }
  // The rows under the last glyph moved or changed.
  void forget() { pending_ = false; }
  // The rows [top, bottom) scrolled up by `down`, the top ones into the
  // scrollback when `to_history`.
  void scrolled_up(int top, int bottom, int down, bool to_history) {
    if (!pending_ || row_ < top || row_ >= bottom) return;
    row_ -= down;
    if (row_ < top && !to_history) pending_ = false;
  }
  // For a glyph of `width` at the start of `row`: marks the row of the last
  // glyph wrapped when this one goes on from it, and answers whether that
  // row kept a cell after it (where a wide glyph leaves its lead spacer).
  bool wraps_into(Grid& g, int row, int width) {
    const int cols = g.columns();
    if (!(pending_ && row == row_ + 1 && end_ + width > cols && row_ >= -g.history())) return false;
    g.at(row_).wrapped = true;
    return end_ < cols;
  }
  // The row of the last glyph.
  int row() const { return row_; }

 private:
  bool pending_ = false;
  int row_ = 0;
  int end_ = 0;
  GridPos cursor_;
};

}  // namespace desktop::terminal
