#include "desktop/terminal/view/cell_glyphs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace desktop::terminal {

// Its own namespace: the program is built in unity batches, where short
// names of other files' anonymous namespaces are in sight.
namespace glyph_table {
namespace {

// A line's weight on one arm of a box-drawing glyph.
enum W : uint8_t { N = 0, L = 1, H = 2, D = 3 };  // none, light, heavy, double
// What a box-drawing glyph is beyond its arms.
enum class Kind : uint8_t { Arms, Dashes, Arc, Rising, Falling, Cross };

// A box-drawing glyph: the weight of its arms from the middle of the cell
// to each edge, and for dashes how many a cell holds.
struct BoxLine {
  W up, right, down, left;
  Kind kind = Kind::Arms;
  uint8_t dashes = 0;
};

constexpr BoxLine dash(W up, W right, W down, W left, uint8_t n) {
  return {up, right, down, left, Kind::Dashes, n};
}

// U+2500 to U+257F, in order.
// clang-format off
constexpr std::array<BoxLine, 128> kBoxLines = {{
    {N, L, N, L}, {N, H, N, H}, {L, N, L, N}, {H, N, H, N},                  // ─ ━ │ ┃
    dash(N, L, N, L, 3), dash(N, H, N, H, 3), dash(L, N, L, N, 3),           // ┄ ┅ ┆
    dash(H, N, H, N, 3), dash(N, L, N, L, 4), dash(N, H, N, H, 4),           // ┇ ┈ ┉
    dash(L, N, L, N, 4), dash(H, N, H, N, 4),                                // ┊ ┋
    {N, L, L, N}, {N, H, L, N}, {N, L, H, N}, {N, H, H, N},                  // ┌ ┍ ┎ ┏
    {N, N, L, L}, {N, N, L, H}, {N, N, H, L}, {N, N, H, H},                  // ┐ ┑ ┒ ┓
    {L, L, N, N}, {L, H, N, N}, {H, L, N, N}, {H, H, N, N},                  // └ ┕ ┖ ┗
    {L, N, N, L}, {L, N, N, H}, {H, N, N, L}, {H, N, N, H},                  // ┘ ┙ ┚ ┛
    {L, L, L, N}, {L, H, L, N}, {H, L, L, N}, {L, L, H, N},                  // ├ ┝ ┞ ┟
    {H, L, H, N}, {H, H, L, N}, {L, H, H, N}, {H, H, H, N},                  // ┠ ┡ ┢ ┣
    {L, N, L, L}, {L, N, L, H}, {H, N, L, L}, {L, N, H, L},                  // ┤ ┥ ┦ ┧
    {H, N, H, L}, {H, N, L, H}, {L, N, H, H}, {H, N, H, H},                  // ┨ ┩ ┪ ┫
    {N, L, L, L}, {N, L, L, H}, {N, H, L, L}, {N, H, L, H},                  // ┬ ┭ ┮ ┯
    {N, L, H, L}, {N, L, H, H}, {N, H, H, L}, {N, H, H, H},                  // ┰ ┱ ┲ ┳
    {L, L, N, L}, {L, L, N, H}, {L, H, N, L}, {L, H, N, H},                  // ┴ ┵ ┶ ┷
    {H, L, N, L}, {H, L, N, H}, {H, H, N, L}, {H, H, N, H},                  // ┸ ┹ ┺ ┻
    {L, L, L, L}, {L, L, L, H}, {L, H, L, L}, {L, H, L, H},                  // ┼ ┽ ┾ ┿
    {H, L, L, L}, {L, L, H, L}, {H, L, H, L}, {H, L, L, H},                  // ╀ ╁ ╂ ╃
    {H, H, L, L}, {L, L, H, H}, {L, H, H, L}, {H, H, L, H},                  // ╄ ╅ ╆ ╇
    {L, H, H, H}, {H, L, H, H}, {H, H, H, L}, {H, H, H, H},                  // ╈ ╉ ╊ ╋
    dash(N, L, N, L, 2), dash(N, H, N, H, 2), dash(L, N, L, N, 2),           // ╌ ╍ ╎
    dash(H, N, H, N, 2),                                                     // ╏
    {N, D, N, D}, {D, N, D, N},                                              // ═ ║
    {N, D, L, N}, {N, L, D, N}, {N, D, D, N},                                // ╒ ╓ ╔
    {N, N, L, D}, {N, N, D, L}, {N, N, D, D},                                // ╕ ╖ ╗
    {L, D, N, N}, {D, L, N, N}, {D, D, N, N},                                // ╘ ╙ ╚
    {L, N, N, D}, {D, N, N, L}, {D, N, N, D},                                // ╛ ╜ ╝
    {L, D, L, N}, {D, L, D, N}, {D, D, D, N},                                // ╞ ╟ ╠
    {L, N, L, D}, {D, N, D, L}, {D, N, D, D},                                // ╡ ╢ ╣
    {N, D, L, D}, {N, L, D, L}, {N, D, D, D},                                // ╤ ╥ ╦
    {L, D, N, D}, {D, L, N, L}, {D, D, N, D},                                // ╧ ╨ ╩
    {L, D, L, D}, {D, L, D, L}, {D, D, D, D},                                // ╪ ╫ ╬
    {N, L, L, N, Kind::Arc}, {N, N, L, L, Kind::Arc},                        // ╭ ╮
    {L, N, N, L, Kind::Arc}, {L, L, N, N, Kind::Arc},                        // ╯ ╰
    {N, N, N, N, Kind::Rising}, {N, N, N, N, Kind::Falling},                 // ╱ ╲
    {N, N, N, N, Kind::Cross},                                               // ╳
    {N, N, N, L}, {L, N, N, N}, {N, L, N, N}, {N, N, L, N},                  // ╴ ╵ ╶ ╷
    {N, N, N, H}, {H, N, N, N}, {N, H, N, N}, {N, N, H, N},                  // ╸ ╹ ╺ ╻
    {N, H, N, L}, {L, N, H, N}, {N, L, N, H}, {H, N, L, N},                  // ╼ ╽ ╾ ╿
}};
// clang-format on

// A block element: up to two rectangles in eighths of the cell (left, top,
// right, bottom), filled at `alpha` quarters of the colour.
struct Block {
  struct Part {
    uint8_t x0, y0, x1, y1;
  };
  std::array<Part, 3> parts;
  uint8_t count = 1;
  uint8_t alpha = 4;
};

constexpr Block::Part kUL{0, 0, 4, 4}, kUR{4, 0, 8, 4}, kLL{0, 4, 4, 8}, kLR{4, 4, 8, 8};
constexpr Block one(uint8_t x0, uint8_t y0, uint8_t x1, uint8_t y1, uint8_t alpha = 4) {
  return {{{{x0, y0, x1, y1}, {}, {}}}, 1, alpha};
}
constexpr Block quads(Block::Part a, Block::Part b = {}, Block::Part c = {}, uint8_t n = 1) {
  return {{{a, b, c}}, n, 4};
}

// U+2580 to U+259F, in order.
// clang-format off
constexpr std::array<Block, 32> kBlocks = {{
    one(0, 0, 8, 4),                                                   // ▀ upper half
    one(0, 7, 8, 8), one(0, 6, 8, 8), one(0, 5, 8, 8), one(0, 4, 8, 8),  // ▁ ▂ ▃ ▄
    one(0, 3, 8, 8), one(0, 2, 8, 8), one(0, 1, 8, 8), one(0, 0, 8, 8),  // ▅ ▆ ▇ █
    one(0, 0, 7, 8), one(0, 0, 6, 8), one(0, 0, 5, 8), one(0, 0, 4, 8),  // ▉ ▊ ▋ ▌
    one(0, 0, 3, 8), one(0, 0, 2, 8), one(0, 0, 1, 8),                   // ▍ ▎ ▏
    one(4, 0, 8, 8),                                                   // ▐ right half
    one(0, 0, 8, 8, 1), one(0, 0, 8, 8, 2), one(0, 0, 8, 8, 3),        // ░ ▒ ▓
    one(0, 0, 8, 1), one(7, 0, 8, 8),                                  // ▔ ▕
    quads(kLL), quads(kLR), quads(kUL),                                // ▖ ▗ ▘
    quads(kUL, kLL, kLR, 3), quads(kUL, kLR, {}, 2),                   // ▙ ▚
    quads(kUL, kUR, kLL, 3), quads(kUL, kUR, kLR, 3),                  // ▛ ▜
    quads(kUR), quads(kUR, kLL, {}, 2), quads(kUR, kLL, kLR, 3),       // ▝ ▞ ▟
}};
// clang-format on

// The powerline separators U+E0B0 to U+E0B3: the triangle's point faces
// right or left, solid or as its two sides only.
struct Separator {
  bool points_right, solid;
};
constexpr std::array<Separator, 4> kSeparators = {
    {{true, true}, {true, false}, {false, true}, {false, false}}};

float snap(float v) {
  return std::floor(v + 0.5f);
}

// A rectangle from its edges, each on a whole pixel.
CellGlyph::Rect rect(float x0, float y0, float x1, float y1, float alpha = 1) {
  float l = snap(std::min(x0, x1)), r = snap(std::max(x0, x1));
  float t = snap(std::min(y0, y1)), b = snap(std::max(y0, y1));
  return {{{l, t}, {std::max(0.f, r - l), std::max(0.f, b - t)}}, alpha};
}

// The cell's middle, where the lines cross: a light line centred there
// covers whole pixels, the same ones in every cell of a column (or row).
struct Middle {
  float x, y;
};
Middle middle(const ui::Bounds& cell, float light) {
  return {cell.left() + std::floor((cell.size.width - light) / 2) + light / 2,
          cell.top() + std::floor((cell.size.height - light) / 2) + light / 2};
}

// The four arms by direction, and the geometry of one arm: which way is
// "toward the edge", which way is "across".
enum Dir { Up, Right, Down, Left };
struct Axis {
  float ex, ey;  // toward the edge
  float ax, ay;  // across: toward the first perpendicular arm
  Dir first, second, opposite;
};
constexpr std::array<Axis, 4> kAxes = {{
    {0, -1, -1, 0, Left, Right, Down},  // up
    {1, 0, 0, -1, Up, Down, Left},      // right
    {0, 1, -1, 0, Left, Right, Up},     // down
    {-1, 0, 0, -1, Up, Down, Right},    // left
}};

void box_arms(const BoxLine& g, const ui::Bounds& cell, float light, CellGlyph& out) {
  const std::array<W, 4> arms = {g.up, g.right, g.down, g.left};
  const float heavy = 2 * light;
  const float s = light;  // a double line's strokes lie this far either side of the middle
  const Middle m = middle(cell, light);
  auto width = [&](W w) { return w == H ? heavy : w == N ? 0.f : light; };
  // The distance from the middle to the edge each way.
  const std::array<float, 4> reach = {m.y - cell.top(), cell.right() - m.x, cell.bottom() - m.y,
                                      m.x - cell.left()};
  // A stroke from the edge of arm `d` to `ext` past the middle (negative:
  // short of it), `off` across from the arm's centre line, `w` thick.
  auto stroke = [&](int d, float off, float w, float ext) {
    const Axis& a = kAxes[size_t(d)];
    float far = reach[size_t(d)], near = -ext;
    float cx = m.x + a.ax * off, cy = m.y + a.ay * off;
    float x0 = cx + a.ex * near - std::abs(a.ax) * w / 2;
    float y0 = cy + a.ey * near - std::abs(a.ay) * w / 2;
    float x1 = cx + a.ex * far + std::abs(a.ax) * w / 2;
    float y1 = cy + a.ey * far + std::abs(a.ay) * w / 2;
    out.rects.push_back(rect(x0, y0, x1, y1));
  };
  for (int d = 0; d < 4; ++d) {
    W w = arms[size_t(d)];
    if (w == N) continue;
    const Axis& a = kAxes[size_t(d)];
    W p1 = arms[size_t(a.first)], p2 = arms[size_t(a.second)];
    bool opposite = arms[size_t(a.opposite)] != N;
    // Half the widest single line across, which a line past the middle covers.
    float cover = std::max(p1 == D ? 0.f : width(p1), p2 == D ? 0.f : width(p2)) / 2;
    if (w != D) {
      float ext = cover;
      if (p1 == D || p2 == D) {
        if (opposite)
          ext = 0;  // through the double line to the other side
        else if (p1 == D && p2 == D)
          ext = -(s - light / 2);  // onto the near stroke of a line going through
        else
          ext = s + light / 2;  // to the far stroke of a corner
      }
      stroke(d, 0, width(w), ext);
      continue;
    }
    // A double arm: two light strokes, each stopping at a double line on its
    // own side (the inside of a corner) or running to the far stroke of one
    // on the other side (its outside).
    for (int side = 0; side < 2; ++side) {
      W mine = side == 0 ? p1 : p2, other = side == 0 ? p2 : p1;
      float ext = mine == D ? -(s - light / 2) : other == D ? s + light / 2 : cover;
      stroke(d, side == 0 ? s : -s, light, ext);
    }
  }
}

void box_dashes(const BoxLine& g, const ui::Bounds& cell, float light, CellGlyph& out) {
  const Middle m = middle(cell, light);
  const float w = (g.up == H || g.right == H) ? 2 * light : light;
  const bool horizontal = g.right != N;
  const float length = horizontal ? cell.size.width : cell.size.height;
  const float start = horizontal ? cell.left() : cell.top();
  const float step = length / float(g.dashes);
  // Half a gap at each end, so that dashes keep their rhythm across cells.
  const float gap = std::max(1.0f, std::round(step / 3));
  for (int i = 0; i < g.dashes; ++i) {
    float a = start + float(i) * step + gap / 2, b = start + float(i + 1) * step - gap / 2;
    if (horizontal)
      out.rects.push_back(rect(a, m.y - w / 2, b, m.y + w / 2));
    else
      out.rects.push_back(rect(m.x - w / 2, a, m.x + w / 2, b));
  }
}

// A rounded corner joining the middle of its two edges: a quarter circle
// between straight ends that meet the lines of the cells beside it.
void box_arc(const BoxLine& g, const ui::Bounds& cell, float light, CellGlyph& out) {
  const Middle m = middle(cell, light);
  const float sx = g.right != N ? 1.f : -1.f, sy = g.down != N ? 1.f : -1.f;
  const float X = sx > 0 ? cell.right() - m.x : m.x - cell.left();
  const float Y = sy > 0 ? cell.bottom() - m.y : m.y - cell.top();
  const float R = std::max(light, std::min(X, Y));
  const float h = light / 2, k = 0.5523f;  // a quarter circle's cubic
  auto pt = [&](float a, float b) { return ui::Point{m.x + sx * a, m.y + sy * b}; };
  ui::Path p;
  p.fill_rule = ui::Path::FillRule::NonZero;
  p.move_to(pt(X, -h)).line_to(pt(R, -h));
  p.cubic_to(pt(R - k * (R + h), -h), pt(-h, R - k * (R + h)), pt(-h, R));
  p.line_to(pt(-h, Y)).line_to(pt(h, Y)).line_to(pt(h, R));
  float r = std::max(0.f, R - h);
  p.cubic_to(pt(h, R - k * r), pt(R - k * r, h), pt(R, h));
  p.line_to(pt(X, h)).close();
  out.areas.push_back(std::move(p));
}

// A diagonal from one corner to the opposite one, `light` thick across.
void diagonal(const ui::Bounds& cell, float light, bool rising, CellGlyph& out) {
  float dx = cell.size.width, dy = cell.size.height;
  float len = std::sqrt(dx * dx + dy * dy);
  // Half the thickness, along x at each end of the line.
  float hx = light / 2 * len / dy;
  float yt = cell.top(), yb = cell.bottom();
  float xl = cell.left(), xr = cell.right();
  ui::Path p;
  if (rising) {
    p.move_to({xl - hx, yb}).line_to({xl + hx, yb}).line_to({xr + hx, yt}).line_to({xr - hx, yt});
  } else {
    p.move_to({xl - hx, yt}).line_to({xl + hx, yt}).line_to({xr + hx, yb}).line_to({xr - hx, yb});
  }
  p.close();
  out.areas.push_back(std::move(p));
}

void separator(const Separator& s, const ui::Bounds& cell, float light, CellGlyph& out) {
  // The flat side on the cell's edge, the point at the middle of the other.
  float base = s.points_right ? cell.left() : cell.right();
  float tip = s.points_right ? cell.right() : cell.left();
  float mid = cell.top() + cell.size.height / 2;
  ui::Path p;
  p.fill_rule = ui::Path::FillRule::NonZero;
  if (s.solid) {
    p.move_to({base, cell.top()}).line_to({tip, mid}).line_to({base, cell.bottom()}).close();
    out.areas.push_back(std::move(p));
    return;
  }
  // The two sides, `light` thick: the solid triangle less the one inside it.
  float dir = s.points_right ? 1.f : -1.f;
  float w = cell.size.width, half = cell.size.height / 2;
  float along = light * std::sqrt(w * w + half * half) / half;  // the thickness along x
  float a = std::min(half, along * half / w);                   // and along y at the flat side
  p.move_to({base, cell.top()})
      .line_to({tip, mid})
      .line_to({base, cell.bottom()})
      .line_to({base, cell.bottom() - a})
      .line_to({tip - dir * along, mid})
      .line_to({base, cell.top() + a})
      .close();
  out.areas.push_back(std::move(p));
}

void block(const Block& b, const ui::Bounds& cell, CellGlyph& out) {
  for (uint8_t i = 0; i < b.count; ++i) {
    const Block::Part& p = b.parts[i];
    auto x = [&](uint8_t e) { return cell.left() + cell.size.width * float(e) / 8; };
    auto y = [&](uint8_t e) { return cell.top() + cell.size.height * float(e) / 8; };
    out.rects.push_back(rect(x(p.x0), y(p.y0), x(p.x1), y(p.y1), float(b.alpha) / 4));
  }
}

CellGlyph glyph_of(char32_t ch, const ui::Bounds& cell, float light) {
  CellGlyph out;
  if (cell.empty()) return out;
  if (ch >= 0x2500 && ch <= 0x257F) {
    const BoxLine& g = kBoxLines[ch - 0x2500];
    switch (g.kind) {
      case Kind::Arms:
        box_arms(g, cell, light, out);
        break;
      case Kind::Dashes:
        box_dashes(g, cell, light, out);
        break;
      case Kind::Arc:
        box_arc(g, cell, light, out);
        break;
      case Kind::Rising:
      case Kind::Falling:
        diagonal(cell, light, g.kind == Kind::Rising, out);
        break;
      case Kind::Cross:
        diagonal(cell, light, true, out);
        diagonal(cell, light, false, out);
        break;
    }
  } else if (ch >= 0x2580 && ch <= 0x259F) {
    block(kBlocks[ch - 0x2580], cell, out);
  } else if (ch >= 0xE0B0 && ch <= 0xE0B3) {
    separator(kSeparators[ch - 0xE0B0], cell, light, out);
  }
  return out;
}

}  // namespace
}  // namespace glyph_table

bool grid_draws(char32_t ch) {
  return (ch >= 0x2500 && ch <= 0x259F) || (ch >= 0xE0B0 && ch <= 0xE0B3);
}

ui::Bounds cell_box(ui::Point origin, float cell_width, float line_height, int column, int row,
                    int cells) {
  float l = glyph_table::snap(origin.x + float(column) * cell_width);
  float r = glyph_table::snap(origin.x + float(column + cells) * cell_width);
  float t = glyph_table::snap(origin.y + float(row) * line_height);
  float b = glyph_table::snap(origin.y + float(row + 1) * line_height);
  return {{l, t}, {r - l, b - t}};
}

float light_line_width(float cell_width) {
  return std::max(1.0f, std::round(cell_width / 8));
}

CellGlyph cell_glyph(char32_t ch, const ui::Bounds& cell, float light) {
  return glyph_table::glyph_of(ch, cell, light);
}

}  // namespace desktop::terminal
