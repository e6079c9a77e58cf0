// The glyphs the grid draws itself, from their shapes alone: what a glyph
// leaves on each edge of its cell is exactly what the straight line of its
// arm's weight leaves there, so any two glyphs side by side (or one above
// the other) join; blocks fill their eighths of the cell on whole pixels.
#include "desktop/terminal/view/cell_glyphs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>

namespace desktop::terminal::glyph_test {
namespace {

// The pixels a glyph's rectangles cover along one edge of the cell: the
// offsets along that edge of the pixels just inside it.
enum Edge { Top, Right, Bottom, Left };

std::set<int> footprint(const CellGlyph& g, const ui::Bounds& cell, Edge e) {
  std::set<int> out;
  for (const auto& r : g.rects) {
    const ui::Bounds& b = r.bounds;
    bool touches = e == Top      ? b.top() <= cell.top()
                   : e == Bottom ? b.bottom() >= cell.bottom()
                   : e == Left   ? b.left() <= cell.left()
                                 : b.right() >= cell.right();
    if (!touches || b.empty()) continue;
    bool across_x = e == Top || e == Bottom;
    float from = across_x ? b.left() - cell.left() : b.top() - cell.top();
    float to = across_x ? b.right() - cell.left() : b.bottom() - cell.top();
    for (int p = int(from); p < int(to); ++p) out.insert(p);
  }
  return out;
}

// Cells of odd and even sizes at a fraction of a pixel from the origin,
// snapped as the grid snaps them.
std::vector<std::pair<ui::Bounds, float>> cells() {
  std::vector<std::pair<ui::Bounds, float>> out;
  for (float cw : {7.79f, 8.0f, 12.04f})
    for (float lh : {13.f, 16.f, 19.f, 29.f})
      for (int column : {0, 1, 5})
        out.push_back({cell_box({6.f, 4.f}, cw, lh, column, 3), light_line_width(cw)});
  return out;
}

TEST(CellGlyphs, EveryBoxGlyphMeetsItsNeighboursWithTheFootprintOfAStraightLine) {
  // The straight lines whose footprints every arm must leave.
  struct Weight {
    const char* name;
    char32_t horizontal, vertical;
  };
  const Weight weights[] = {{"light", U'\u2500', U'\u2502'},
                            {"heavy", U'\u2501', U'\u2503'},
                            {"double", U'\u2550', U'\u2551'}};
  for (const auto& [cell, light] : cells()) {
    SCOPED_TRACE(std::to_string(cell.size.width) + "x" + std::to_string(cell.size.height));
    std::map<std::set<int>, std::string> across, down;  // on the left/right, top/bottom edges
    for (const Weight& w : weights) {
      across[footprint(cell_glyph(w.horizontal, cell, light), cell, Left)] = w.name;
      down[footprint(cell_glyph(w.vertical, cell, light), cell, Top)] = w.name;
    }
    ASSERT_EQ(across.size(), 3u) << "three weights, three footprints";
    ASSERT_EQ(down.size(), 3u);
    for (char32_t ch = 0x2500; ch <= 0x2570; ++ch) {
      if ((ch >= 0x2504 && ch <= 0x250B) || (ch >= 0x254C && ch <= 0x254F) || ch >= 0x256D)
        continue;  // dashes and arcs keep off the edges
      CellGlyph g = cell_glyph(ch, cell, light);
      for (Edge e : {Top, Right, Bottom, Left}) {
        std::set<int> f = footprint(g, cell, e);
        if (f.empty()) continue;
        const auto& known = (e == Top || e == Bottom) ? down : across;
        EXPECT_TRUE(known.contains(f)) << "U+" << std::hex << uint32_t(ch) << " edge " << e;
      }
      for (const auto& r : g.rects) {
        EXPECT_GE(r.bounds.left(), cell.left()) << "U+" << std::hex << uint32_t(ch);
        EXPECT_LE(r.bounds.right(), cell.right()) << "U+" << std::hex << uint32_t(ch);
        EXPECT_GE(r.bounds.top(), cell.top()) << "U+" << std::hex << uint32_t(ch);
        EXPECT_LE(r.bounds.bottom(), cell.bottom()) << "U+" << std::hex << uint32_t(ch);
        EXPECT_EQ(r.bounds.left(), std::floor(r.bounds.left())) << "whole pixels";
        EXPECT_EQ(r.bounds.size.height, std::floor(r.bounds.size.height)) << "whole pixels";
      }
    }
  }
}

TEST(CellGlyphs, ArmsGoWhereTheirNamesSay) {
  const ui::Bounds cell = cell_box({6.f, 4.f}, 7.79f, 19.f, 2, 1);
  const float light = light_line_width(7.79f);
  struct Case {
    char32_t ch;
    const char* edges;  // which of top, right, bottom, left it reaches
  };
  const Case cases[] = {
      {U'\u2500', "-r-l"}, {U'\u2502', "t-b-"}, {U'\u250c', "-rb-"}, {U'\u2518', "t--l"},
      {U'\u253c', "trbl"}, {U'\u2554', "-rb-"}, {U'\u2569', "tr-l"}, {U'\u256a', "trbl"},
      {U'\u2574', "---l"}, {U'\u257f', "t-b-"}, {U'\u2524', "t-bl"}, {U'\u2565', "-rbl"},
  };
  for (const Case& c : cases) {
    CellGlyph g = cell_glyph(c.ch, cell, light);
    std::string got;
    for (Edge e : {Top, Right, Bottom, Left})
      got += footprint(g, cell, e).empty() ? '-' : "trbl"[e];
    EXPECT_EQ(got, c.edges) << "U+" << std::hex << uint32_t(c.ch);
  }
}

TEST(CellGlyphs, BlocksFillTheirPartOfTheCellAndShadesAreFaint) {
  const ui::Bounds cell = cell_box({6.f, 4.f}, 8.f, 16.f, 1, 1);
  struct Case {
    char32_t ch;
    ui::Bounds want;  // relative to the cell
    float alpha;
  };
  const Case cases[] = {
      {U'\u2588', {{0, 0}, {8, 16}}, 1},     {U'\u2580', {{0, 0}, {8, 8}}, 1},
      {U'\u2584', {{0, 8}, {8, 8}}, 1},      {U'\u2581', {{0, 14}, {8, 2}}, 1},
      {U'\u258c', {{0, 0}, {4, 16}}, 1},     {U'\u2590', {{4, 0}, {4, 16}}, 1},
      {U'\u2595', {{7, 0}, {1, 16}}, 1},     {U'\u2591', {{0, 0}, {8, 16}}, 0.25f},
      {U'\u2593', {{0, 0}, {8, 16}}, 0.75f},
  };
  for (const Case& c : cases) {
    CellGlyph g = cell_glyph(c.ch, cell, 1);
    ASSERT_EQ(g.rects.size(), 1u) << "U+" << std::hex << uint32_t(c.ch);
    EXPECT_EQ(g.rects[0].bounds, c.want.translated(cell.origin))
        << "U+" << std::hex << uint32_t(c.ch);
    EXPECT_FLOAT_EQ(g.rects[0].alpha, c.alpha);
  }
  // Quadrants: three of the four for U+2599.
  EXPECT_EQ(cell_glyph(U'\u2599', cell, 1).rects.size(), 3u);
  EXPECT_EQ(cell_glyph(U'\u259e', cell, 1).rects.size(), 2u);
  // What the grid leaves to the font.
  for (char32_t ch : {U'a', U'\u25a0', U'\u24ff', U'\ue0b4', U'\ue0af'}) {
    EXPECT_FALSE(grid_draws(ch)) << "U+" << std::hex << uint32_t(ch);
    EXPECT_TRUE(cell_glyph(ch, cell, 1).rects.empty());
  }
  for (char32_t ch : {U'\u2500', U'\u257f', U'\u2580', U'\u259f', U'\ue0b0', U'\ue0b3'})
    EXPECT_TRUE(grid_draws(ch)) << "U+" << std::hex << uint32_t(ch);
  // The powerline separators are areas over the whole cell.
  EXPECT_EQ(cell_glyph(U'\ue0b0', cell, 1).areas.size(), 1u);
}

// Neighbouring cells share their edges: no pixel between them or under both.
TEST(CellGlyphs, CellsOfAGridShareTheirEdges) {
  for (float cw : {7.79f, 8.4f}) {
    for (int c = 0; c < 40; ++c) {
      ui::Bounds a = cell_box({6.3f, 4.6f}, cw, 19.f, c, 2);
      ui::Bounds b = cell_box({6.3f, 4.6f}, cw, 19.f, c + 1, 2);
      ui::Bounds below = cell_box({6.3f, 4.6f}, cw, 19.f, c, 3);
      EXPECT_EQ(a.right(), b.left());
      EXPECT_EQ(a.bottom(), below.top());
      EXPECT_EQ(a.size.height, 19.f);
    }
  }
}

}  // namespace
}  // namespace desktop::terminal::glyph_test
