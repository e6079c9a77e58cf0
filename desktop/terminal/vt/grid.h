// The rows of one screen buffer: the visible rows and, for the primary
// screen, the saved lines above them (the scrollback). Lines are numbered
// from the top screen row (0) upwards into the scrollback (-1 is the newest
// saved line). Scrolling the whole screen up moves rows, it never copies
// cells; a full scrollback recycles its oldest row.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "desktop/terminal/vt/cell.h"

namespace desktop::terminal {

// Rows in a ring: a deque's operations, plus turning the front into the
// back without moving anything (a scroll of a full ring).
class RowRing {
 public:
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Row& operator[](size_t i) { return buf_[slot(i)]; }
  const Row& operator[](size_t i) const { return buf_[slot(i)]; }
  Row& front() { return buf_[head_]; }
  Row& back() { return buf_[slot(count_ - 1)]; }
  void push_back(Row row) {
    if (count_ == buf_.size()) grow();
    buf_[slot(count_)] = std::move(row);
    ++count_;
  }
  Row pop_front() {
    Row r = std::move(buf_[head_]);
    head_ = head_ + 1 == buf_.size() ? 0 : head_ + 1;
    --count_;
    return r;
  }
  void pop_back() {
    buf_[slot(count_ - 1)] = Row{};
    --count_;
  }
  void clear() {
    buf_.clear();
    head_ = count_ = 0;
  }
  // The front becomes the back without moving a row: a ring with room to
  // spare is first made exactly as large as what it holds (once; a screen
  // or a full scrollback keeps its size while it scrolls).
  void rotate() {
    if (count_ == 0) return;
    if (count_ != buf_.size()) resize_buffer(count_);
    head_ = head_ + 1 == buf_.size() ? 0 : head_ + 1;
  }
  // Moves the row at `from` to `to`, those between closing up.
  void move(size_t from, size_t to) {
    if (from < to) {
      for (size_t i = from; i < to; ++i) std::swap((*this)[i], (*this)[i + 1]);
    } else {
      for (size_t i = from; i > to; --i) std::swap((*this)[i], (*this)[i - 1]);
    }
  }
  template <class F>
  void each(F&& f) {
    for (size_t i = 0; i < count_; ++i) f((*this)[i]);
  }

 private:
  size_t slot(size_t i) const {
    size_t s = head_ + i;
    return s >= buf_.size() ? s - buf_.size() : s;
  }
  void grow() { resize_buffer(std::max<size_t>(8, buf_.size() * 2)); }
  void resize_buffer(size_t n) {
    std::vector<Row> other(n);
    for (size_t i = 0; i < count_; ++i) other[i] = std::move((*this)[i]);
    buf_ = std::move(other);
    head_ = 0;
  }
  std::vector<Row> buf_;
  size_t head_ = 0;
  size_t count_ = 0;
};

struct GridPos {
  int row = 0;
  int col = 0;
  friend bool operator==(const GridPos&, const GridPos&) = default;
};

class Grid {
 public:
  Grid(int columns, int rows, size_t max_history);

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  int history() const { return int(history_.size()); }
  size_t max_history() const { return max_history_; }
  // Keeps at most `n` saved lines, dropping the oldest.
  void set_max_history(size_t n);
  // Lines ever moved into the scrollback: with the line number it gives
  // a number that stays with a line while the screen scrolls.
  uint64_t pushed() const { return pushed_; }

  // line in -history() .. rows() - 1.
  Row& at(int line) { return line < 0 ? history_[history_.size() + line] : screen_[line]; }
  const Row& at(int line) const {
    return line < 0 ? history_[history_.size() + line] : screen_[line];
  }

  // Moves rows [top, bottom) up by n (content goes up). With `to_history`
  // (the region is the whole screen of the primary buffer) the rows that
  // leave go into the scrollback. New rows are `blank`.
  void scroll_up(int top, int bottom, int n, const Cell& blank, bool to_history);
  // Moves rows [top, bottom) down by n; new rows at the top are `blank`.
  void scroll_down(int top, int bottom, int n, const Cell& blank);
  void clear_history();

  // Changes the size; the screen keeps the rows up to the cursor, the rows
  // that do not fit go into the scrollback (or come back from it when the
  // screen grows). With `reflow`, lines are rewrapped at the new width.
  // Answers where the cursor is now.
  GridPos resize(int columns, int rows, GridPos cursor, bool reflow);

 private:
  void fill_blank(Row& row, const Cell& blank) const;
  GridPos resize_fixed(int columns, int rows, GridPos cursor);

  int columns_;
  int rows_;
  size_t max_history_;
  RowRing history_;  // front: the oldest
  RowRing screen_;
  uint64_t pushed_ = 0;
};

// Whether the row holds nothing a user could see or select.
bool row_is_empty(const Row& row);

}  // namespace desktop::terminal
