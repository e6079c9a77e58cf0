/*
 * Computes a force-directed layout of a graph, then scales it to a view and turns edges into line
 * segments. The three steps share node indices: positions, degrees and screen points all follow
 * the order of the node list, and edges refer to it by index without a bounds check.
 */
#include "desktop/vault/graph_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace desktop::vault {

GraphLayout layout_vault_graph(std::vector<std::string> nodes,
                               std::vector<std::pair<size_t, size_t>> edges, uint64_t revision,
                               std::stop_token stop) {
  GraphLayout g;
  size_t n = nodes.size();
  std::vector<ui::Point> p(n);
  for (size_t i = 0; i < n; ++i) {
    float a = static_cast<float>(i) * 2.3999629f;
    float r = 30.0f * std::sqrt(static_cast<float>(i + 1));
    // Nodes start on a spiral (radius 30 for index 0, 60 for index 3) because two at the same
    // point would have a zero difference vector and exert no push on each other.
    p[i] = {r * std::cos(a), r * std::sin(a)};
  }
  if (n > 1) {
    // Each round visits all pairs, about two million for 2000 nodes, so larger graphs get fewer
    // rounds. A stop request ends the loop early, and the result still has a position for each
    // node.
    int rounds = n <= 2000 ? 200 : 40;
    float t = 80;
    std::vector<ui::Point> d(n);
    for (int round = 0; round < rounds && !stop.stop_requested(); ++round) {
      std::fill(d.begin(), d.end(), ui::Point{0, 0});
      for (size_t k = 0; k < n; ++k) {
        for (size_t l = k + 1; l < n; ++l) {
          float vx = p[k].x - p[l].x, vy = p[k].y - p[l].y;
          float s = std::max(vx * vx + vy * vy, 0.01f);
          float fx = 3600 / s * vx, fy = 3600 / s * vy;
          d[k].x += fx;
          d[k].y += fy;
          d[l].x -= fx;
          d[l].y -= fy;
        }
      }
      for (auto [a, b] : edges) {
        float vx = p[a].x - p[b].x, vy = p[a].y - p[b].y;
        float len = std::max(std::sqrt(vx * vx + vy * vy), 0.1f);
        // Pull grows with distance squared while the push above falls with distance. At 60 apart
        // both are 60, so a lone linked pair would balance there but for the centre pull.
        float fx = len / 60 * vx, fy = len / 60 * vy;
        d[a].x -= fx;
        d[a].y -= fy;
        d[b].x += fx;
        d[b].y += fy;
      }
      for (size_t i = 0; i < n; ++i) {
        // A weak pull to the origin keeps unlinked nodes from drifting away.
        d[i].x -= 0.05f * p[i].x;
        d[i].y -= 0.05f * p[i].y;
        float m = std::max(std::sqrt(d[i].x * d[i].x + d[i].y * d[i].y), 0.01f);
        // A move is capped at t, which shrinks 3% a round from 80 to a floor of 1, so the layout
        // settles.
        float step = std::min(t, m);
        p[i].x += d[i].x / m * step;
        p[i].y += d[i].y / m * step;
      }
      t = std::max(t * 0.97f, 1.0f);
    }
  }
  g.degrees.assign(n, 0);
  for (auto [a, b] : edges) {
    ++g.degrees[a];
    ++g.degrees[b];
  }
  g.nodes = std::move(nodes);
  g.edges = std::move(edges);
  g.positions = std::move(p);
  g.revision = revision;
  return g;
}

std::vector<ui::Point> fit_graph(const GraphLayout& g, ui::Size size) {
  float inf = std::numeric_limits<float>::max();
  ui::Point lo{inf, inf}, hi{-inf, -inf};
  for (ui::Point q : g.positions) {
    if (!std::isnan(q.x)) {
      lo.x = std::min(lo.x, q.x);
      hi.x = std::max(hi.x, q.x);
    }
    if (!std::isnan(q.y)) {
      lo.y = std::min(lo.y, q.y);
      hi.y = std::max(hi.y, q.y);
    }
  }
  // The floor of 1 avoids dividing by zero for a single node, which lands in the middle of the
  // view.
  float ex = std::max(hi.x - lo.x, 1.0f), ey = std::max(hi.y - lo.y, 1.0f);
  // A 400 by 200 graph in a 1000 by 720 view gives min(2.2, 3) = 2.2, leaving 60 at the left and
  // right.
  float scale = std::min((size.width - 120) / ex, (size.height - 120) / ey);
  scale = std::min(std::max(scale, 0.05f), 3.0f);
  ui::Point c{(hi.x + lo.x) / 2, (hi.y + lo.y) / 2};
  std::vector<ui::Point> out;
  out.reserve(g.positions.size());
  for (ui::Point q : g.positions) {
    out.push_back({(q.x - c.x) * scale + size.width / 2, (q.y - c.y) * scale + size.height / 2});
  }
  return out;
}

std::vector<std::pair<ui::Point, ui::Point>> graph_edge_segments(
    const std::vector<std::pair<size_t, size_t>>& edges, const std::vector<ui::Point>& screen) {
  std::vector<std::pair<ui::Point, ui::Point>> out;
  out.reserve(edges.size());
  for (auto [a, b] : edges) out.emplace_back(screen[a], screen[b]);
  return out;
}

}  // namespace desktop::vault
