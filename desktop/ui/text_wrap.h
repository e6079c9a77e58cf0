// The rows of a multi-line input: its text cut at line breaks, each line
// soft-wrapped to a width (at the last blank that fits, else at a character).
// Only the lines a frame asks for are shaped; the others count an estimate of
// their rows from the font's average advance until they are shaped, so a
// long draft costs a split and a sum per frame, not a shaping of every line.
// Shaped lines are kept while their text and the width stay the same.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/ui/style.h"
#include "desktop/ui/text_system.h"

namespace desktop::ui {

class PaintContext;

class WrappedText {
 public:
  // Takes the text, the wrap width and the font; keeps what is still valid.
  void set(std::string_view text, float width, const Font& font, float size, Hsla color);

  size_t line_count() const { return lines_.size(); }
  // Rows of every line, shaped or estimated.
  size_t row_count() const;
  // Shapes the lines that hold rows [first, first + count).
  void shape_rows(size_t first, size_t count);
  // Shapes the whole text (what a short text does anyway).
  void shape_all();

  struct Place {
    size_t row = 0;
    float x = 0;
  };
  // The row and x of a byte offset (its line is shaped first).
  Place place_of(size_t offset);
  // The byte offset nearest to x on a row (its line is shaped first).
  size_t offset_at(size_t row, float x);
  // The first and end offset of a row.
  std::pair<size_t, size_t> row_range(size_t row);

  // Paints rows [first, first + count) from `origin` (top-left of row
  // `first`), each `line_height` high; rows not shaped yet are shaped.
  void paint(PaintContext& cx, Point origin, float line_height, size_t first, size_t count);

  // Lines shaped so far (tests check that a long text is not shaped whole).
  size_t shaped_lines() const;

 private:
  struct Line {
    size_t start = 0;  // byte offset in the text
    size_t end = 0;    // before its '\n'
    std::shared_ptr<ShapedLine> shaped;
    std::vector<size_t> breaks;  // row starts after the first, from the line's start
    size_t rows = 1;
  };
  void shape(size_t line);
  size_t estimate(const Line& l) const;
  // The line holding `row`, and the row's index within it.
  std::pair<size_t, size_t> locate(size_t row);
  void sum();

  std::string text_;
  float width_ = 0;
  Font font_;
  float size_ = 0;
  Hsla color_;
  float average_ = 7;
  std::vector<Line> lines_;
  std::vector<size_t> first_row_;  // prefix sums of rows
  bool dirty_sum_ = true;
};

}  // namespace desktop::ui
