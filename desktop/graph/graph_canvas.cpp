/*
 * Paints the dot grid first and then each edge with its arrowhead, so that the edges lie over the
 * dots. The lines arrive with zoom and pan already applied, so only the canvas origin is added
 * here.
 */
#include "desktop/graph/graph_canvas.h"

namespace desktop::graph {

void paint_graph_canvas(const ui::Bounds& bounds, ui::PaintContext& cx,
                        const std::vector<EdgeLine>& lines, float zoom, ui::Point pan,
                        ui::Hsla grid) {
  const float w = bounds.size.width, h = bounds.size.height;
  if (w <= 0 || h <= 0) return;
  const ui::Point o = bounds.origin;
  const float s = grid_spacing(zoom), d = grid_dot(zoom);
  // The spacing is at least 14 at any zoom, so both loops end.
  for (float y = grid_start(pan.y, s); y < h; y += s)
    for (float x = grid_start(pan.x, s); x < w; x += s)
      cx.fill_rect({{o.x + x - d / 2, o.y + y - d / 2}, {d, d}}, grid);
  for (const auto& l : lines) {
    Curve c = edge_curve(l, zoom);
    ui::Path path;
    path.move_to(o + c.from).cubic_to(o + c.c1, o + c.c2, o + c.to);
    cx.stroke_path(path, l.width, l.color);
    auto head = arrowhead(l, zoom);
    ui::Path tri;
    tri.move_to(o + head[0]).line_to(o + head[1]).line_to(o + head[2]).close();
    cx.fill_path(tri, l.color);
  }
}

}  // namespace desktop::graph
