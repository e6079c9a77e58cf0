// The characters the grid draws itself from its cell's own size rather than
// from the font: box drawing (U+2500-257F), block elements (U+2580-259F)
// and the powerline separators (U+E0B0-E0B3). A font draws them at its own
// height, which leaves gaps between rows at any line height but its own;
// drawn to the cell's edges, lines meet across rows and cells whatever the
// line height, family and size. Each glyph is a row of data (its arms and
// their weights, its rectangles in eighths of the cell, its triangle).
#pragma once

#include <vector>

#include "desktop/ui/geometry.h"
#include "desktop/ui/paint.h"

namespace desktop::terminal {

// Whether the grid draws `ch` itself.
bool grid_draws(char32_t ch);

// What the grid paints for one glyph, in the window's coordinates, in the
// cell's foreground colour: rectangles on whole pixels (with the alpha of
// a shade) and antialiased areas (arcs, diagonals, triangles).
struct CellGlyph {
  struct Rect {
    ui::Bounds bounds;
    float alpha = 1;
  };
  std::vector<Rect> rects;
  std::vector<ui::Path> areas;
};

// The edges of `cells` cells from `column` of row `row` of a grid at
// `origin`, on whole pixels: neighbouring cells share their edges exactly.
ui::Bounds cell_box(ui::Point origin, float cell_width, float line_height, int column, int row,
                    int cells = 1);

// The thickness of a light line (whole pixels) for a cell `cell_width`
// wide: the same for every cell of a grid, so that lines keep it.
float light_line_width(float cell_width);

// The glyph of `ch` in `cell` (from cell_box), with light lines `light`
// pixels thick. Empty when the grid does not draw `ch`.
CellGlyph cell_glyph(char32_t ch, const ui::Bounds& cell, float light);

}  // namespace desktop::terminal
