#include "desktop/terminal/vt/grid.h"

#include <algorithm>
#include <vector>

namespace desktop::terminal {

namespace {

bool cell_is_empty(const Cell& c) {
  return c == Cell{};
}

// The cells of a row up to its last non-empty one.
size_t content_length(const Row& row) {
  size_t n = std::min(size_t(row.occ), row.cells.size());
  while (n > 0 && cell_is_empty(row.cells[n - 1])) --n;
  return n;
}

}  // namespace

bool row_is_empty(const Row& row) {
  return content_length(row) == 0;
}

Grid::Grid(int columns, int rows, size_t max_history)
    : columns_(std::max(columns, 1)), rows_(std::max(rows, 1)), max_history_(max_history) {
  for (int i = 0; i < rows_; ++i) {
    Row r;
    r.cells.assign(size_t(columns_), Cell{});
    screen_.push_back(std::move(r));
  }
}

void Grid::fill_blank(Row& row, const Cell& blank) const {
  row.wrapped = false;
  row.size = LineSize::Normal;
  if (row.cells.size() == size_t(columns_) && blank == Cell{}) {
    std::fill(row.cells.begin(), row.cells.begin() + row.occ, blank);
    row.occ = 0;
    return;
  }
  row.cells.assign(size_t(columns_), blank);
  row.occ = blank == Cell{} ? 0 : uint32_t(columns_);
}

void Grid::set_max_history(size_t n) {
  max_history_ = n;
  while (history_.size() > max_history_) history_.pop_front();
}

void Grid::scroll_up(int top, int bottom, int n, const Cell& blank, bool to_history) {
  top = std::clamp(top, 0, rows_);
  bottom = std::clamp(bottom, top, rows_);
  n = std::min(n, bottom - top);
  if (n <= 0) return;
  if (to_history && top == 0 && bottom == rows_) {
    for (int i = 0; i < n; ++i) {
      ++pushed_;
      Row& leaving = screen_.front();
      if (max_history_ > 0) {
        // The scrollback keeps the row's cells up to its last written one,
        // in storage of its own; the screen row stays and is cleared in
        // place (the screen's rows stay in the cache, the saved ones are
        // small).
        size_t keep = leaving.wrapped ? leaving.cells.size() : content_length(leaving);
        auto save_into = [&](Row& saved) {
          saved.wrapped = leaving.wrapped;
          saved.cells.assign(leaving.cells.begin(), leaving.cells.begin() + long(keep));
          saved.occ = uint32_t(keep);
        };
        if (history_.size() >= max_history_ && !history_.empty()) {
          // The oldest row's storage takes the new one unless it is much
          // larger than needed (output that scrolls fast saves without
          // allocating).
          Row& oldest = history_.front();
          if (oldest.cells.capacity() > 2 * keep + 16) oldest.cells = {};
          save_into(oldest);
          history_.rotate();
        } else {
          Row saved;
          save_into(saved);
          history_.push_back(std::move(saved));
        }
      }
      fill_blank(leaving, blank);
      screen_.rotate();  // the top row comes back as the bottom one
    }
    return;
  }
  for (int i = 0; i < n; ++i) {
    screen_.move(size_t(top), size_t(bottom - 1));
    fill_blank(screen_[size_t(bottom - 1)], blank);
  }
}

void Grid::scroll_down(int top, int bottom, int n, const Cell& blank) {
  top = std::clamp(top, 0, rows_);
  bottom = std::clamp(bottom, top, rows_);
  n = std::min(n, bottom - top);
  for (int i = 0; i < n; ++i) {
    screen_.move(size_t(bottom - 1), size_t(top));
    fill_blank(screen_[size_t(top)], blank);
  }
}

void Grid::clear_history() {
  history_.clear();
}

GridPos Grid::resize_fixed(int columns, int rows, GridPos cursor) {
  // Keep the cursor's row on screen: rows above go away when it would not.
  if (cursor.row >= rows) {
    int drop = cursor.row - rows + 1;
    for (int i = 0; i < drop; ++i) screen_.pop_front();
    cursor.row -= drop;
  }
  while (int(screen_.size()) > rows) screen_.pop_back();
  columns_ = columns;
  rows_ = rows;
  screen_.each([&](Row& r) {
    r.cells.resize(size_t(columns), Cell{});
    if (!r.cells.empty() && (r.cells.back().flags & flag::kWideChar)) r.cells.back() = Cell{};
    r.occ = std::min(r.occ, uint32_t(columns));
  });
  while (int(screen_.size()) < rows) {
    Row r;
    fill_blank(r, Cell{});
    screen_.push_back(std::move(r));
  }
  cursor.col = std::clamp(cursor.col, 0, columns - 1);
  return cursor;
}

GridPos Grid::resize(int columns, int rows, GridPos cursor, bool reflow) {
  columns = std::max(columns, 1);
  rows = std::max(rows, 1);
  if (max_history_ == 0 && history_.empty() && !reflow) return resize_fixed(columns, rows, cursor);

  // Every line, oldest first, up to the cursor or the last line with content.
  std::vector<Row> lines;
  lines.reserve(history_.size() + screen_.size());
  history_.each([&](Row& r) { lines.push_back(std::move(r)); });
  size_t cursor_line = lines.size() + size_t(std::clamp(cursor.row, 0, rows_ - 1));
  screen_.each([&](Row& r) { lines.push_back(std::move(r)); });
  history_.clear();
  screen_.clear();
  size_t keep = cursor_line + 1;
  for (size_t i = lines.size(); i > keep; --i)
    if (!row_is_empty(lines[i - 1])) {
      keep = i;
      break;
    }
  lines.resize(keep);

  size_t new_cursor_line = cursor_line;
  int new_cursor_col = cursor.col;
  if (reflow && columns != columns_) {
    std::vector<Row> out;
    out.reserve(lines.size());
    size_t i = 0;
    while (i < lines.size()) {
      // One logical line: rows joined while they wrap.
      size_t first = i;
      std::vector<Cell> cells;
      std::optional<size_t> cursor_offset;
      for (;; ++i) {
        Row& r = lines[i];
        size_t len = r.wrapped ? r.cells.size() : content_length(r);
        if (i == cursor_line) {
          cursor_offset = cells.size() + size_t(std::max(cursor.col, 0));
          len = std::max(len, std::min(size_t(std::max(cursor.col, 0)), r.cells.size()));
        }
        for (size_t c = 0; c < len && c < r.cells.size(); ++c) {
          if (r.cells[c].flags & flag::kLeadingWideCharSpacer) continue;
          cells.push_back(r.cells[c]);
        }
        if (!r.wrapped || i + 1 >= lines.size()) {
          ++i;
          break;
        }
      }
      (void)first;
      // Rewrap at the new width, never splitting a wide character.
      size_t start_out = out.size();
      Row cur;
      cur.cells.reserve(size_t(columns));
      std::optional<GridPos> mapped;
      for (size_t k = 0; k < cells.size(); ++k) {
        const Cell& c = cells[k];
        bool wide = c.flags & flag::kWideChar;
        if (c.flags & flag::kWideCharSpacer) {
          if (cursor_offset && *cursor_offset == k && !mapped)
            mapped = GridPos{int(out.size() - start_out), int(cur.cells.size()) - 1};
          cur.cells.push_back(c);
          continue;
        }
        int need = wide ? 2 : 1;
        if (int(cur.cells.size()) + need > columns) {
          if (wide && columns >= 2 && int(cur.cells.size()) == columns - 1) {
            Cell lead;
            lead.flags = flag::kLeadingWideCharSpacer;
            cur.cells.push_back(lead);
          }
          cur.wrapped = true;
          cur.cells.resize(size_t(columns), Cell{});
          cur.occ = uint32_t(columns);
          out.push_back(std::move(cur));
          cur = Row{};
          cur.cells.reserve(size_t(columns));
        }
        if (cursor_offset && *cursor_offset == k && !mapped)
          mapped = GridPos{int(out.size() - start_out), int(cur.cells.size())};
        if (wide && columns < 2) {
          Cell narrow = c;
          narrow.flags &= uint16_t(~flag::kWideChar);
          cur.cells.push_back(narrow);
          if (k + 1 < cells.size() && (cells[k + 1].flags & flag::kWideCharSpacer)) ++k;
          continue;
        }
        cur.cells.push_back(c);
      }
      if (cursor_offset && !mapped) {
        size_t past = *cursor_offset >= cells.size() ? *cursor_offset - cells.size() : 0;
        int col = int(cur.cells.size() + past);
        mapped = GridPos{int(out.size() - start_out), std::min(col, columns - 1)};
      }
      cur.wrapped = false;
      cur.cells.resize(size_t(columns), Cell{});
      cur.occ = uint32_t(columns);
      out.push_back(std::move(cur));
      if (mapped) {
        new_cursor_line = start_out + size_t(mapped->row);
        new_cursor_col = mapped->col;
      }
    }
    lines = std::move(out);
  } else {
    for (auto& r : lines) {
      r.cells.resize(size_t(columns), Cell{});
      r.occ = std::min(r.occ, uint32_t(columns));
      if (int(r.cells.size()) == columns && (r.cells.back().flags & flag::kWideChar)) {
        r.cells.back() = Cell{};
        r.wrapped = false;
      }
    }
  }

  columns_ = columns;
  rows_ = rows;
  size_t on_screen = std::min(lines.size(), size_t(rows));
  size_t first_screen = lines.size() - on_screen;
  if (new_cursor_line < first_screen) {  // cannot happen: the cursor line is among the last kept
    first_screen = new_cursor_line;
  }
  for (size_t i = 0; i < first_screen; ++i) history_.push_back(std::move(lines[i]));
  while (history_.size() > max_history_) history_.pop_front();
  for (size_t i = first_screen; i < lines.size() && screen_.size() < size_t(rows); ++i)
    screen_.push_back(std::move(lines[i]));
  while (screen_.size() < size_t(rows)) {
    Row r;
    fill_blank(r, Cell{});
    screen_.push_back(std::move(r));
  }
  GridPos pos{int(new_cursor_line - first_screen), std::clamp(new_cursor_col, 0, columns - 1)};
  pos.row = std::clamp(pos.row, 0, rows - 1);
  return pos;
}

}  // namespace desktop::terminal
