// The graph's canvas: a dot grid that moves and scales with the view, then
// each handoff as a cubic curve from the bottom of one card to the top of
// another, with a filled arrowhead. No state between frames.
#pragma once

#include <vector>

#include "desktop/graph/graph_layout.h"
#include "desktop/ui/paint.h"

namespace desktop::graph {

void paint_graph_canvas(const ui::Bounds& bounds, ui::PaintContext& cx,
                        const std::vector<EdgeLine>& lines, float zoom, ui::Point pan,
                        ui::Hsla grid);

}  // namespace desktop::graph
