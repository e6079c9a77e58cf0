// The vault graph's layout: a small force-directed simulation over copies of
// the nodes and edges, run off the UI thread (its rounds cost n² / 2), and
// the fit of a finished layout into the graph area on every render.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "desktop/ui/geometry.h"

namespace desktop::vault {

struct GraphLayout {
  std::vector<std::string> nodes;
  std::vector<std::pair<size_t, size_t>> edges;
  std::vector<ui::Point> positions;
  std::vector<uint64_t> degrees;
  uint64_t revision = 0;
};

// 200 rounds up to 2000 nodes, 40 above. Stops early (the layout half done)
// when `stop` is asked.
GraphLayout layout_vault_graph(std::vector<std::string> nodes,
                               std::vector<std::pair<size_t, size_t>> edges, uint64_t revision,
                               std::stop_token stop = {});
// Screen positions in an area of `size`, 60 px margins, scale 0.05 to 3.
std::vector<ui::Point> fit_graph(const GraphLayout& g, ui::Size size);
std::vector<std::pair<ui::Point, ui::Point>> graph_edge_segments(
    const std::vector<std::pair<size_t, size_t>>& edges, const std::vector<ui::Point>& screen);

}  // namespace desktop::vault
