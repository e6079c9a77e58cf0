/*
 * Turns a graph into what one frame needs: the nodes in scope, the extra lines on their cards, a
 * place for each card and the edges as lines to paint. compute_frame runs these steps in order,
 * since row heights depend on which cards carry a role or brief line. Cards stay in layout units,
 * while edges come out as layout × zoom + pan. The functions after it derive the view, grid,
 * curves and paint order from their arguments alone. Scoped lists hold pointers into the caller's
 * graph, which must outlive them.
 */
#include "desktop/graph/graph_layout.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace desktop::graph {

ScopedGraph scope_graph(const Graph& g, std::optional<int64_t> window) {
  ScopedGraph out;
  if (!window) {
    for (const auto& n : g.nodes) out.nodes.push_back(&n);
    for (const auto& e : g.edges) out.edges.push_back(&e);
    return out;
  }
  // a holds the window's own panes and all that edges lead to from them; b holds the ancestors
  // outside a, shown faded. With edges p → w and p → v and only w in the window, a is {w} and b is
  // {p}; v stays hidden, because b grows upwards only.
  std::set<std::string> a, b;
  for (const auto& n : g.nodes)
    if (n.kind == "pane" && n.session.empty() && n.window == window) a.insert(n.id);
  // Each pass either adds a node or ends, so at most one pass a node.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& e : g.edges)
      if (a.contains(e.from) && a.insert(e.to).second) grew = true;
  }
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& e : g.edges)
      if ((a.contains(e.to) || b.contains(e.to)) && !a.contains(e.from) && b.insert(e.from).second)
        grew = true;
  }
  for (const auto& n : g.nodes)
    if (a.contains(n.id) || b.contains(n.id)) out.nodes.push_back(&n);
  std::set<std::string> visible;
  for (const auto* n : out.nodes) visible.insert(n->id);
  for (const auto& e : g.edges)
    if (visible.contains(e.from) && visible.contains(e.to)) out.edges.push_back(&e);
  out.faded = std::move(b);
  return out;
}

std::map<std::string, CardInfo> card_infos(const ScopedGraph& scoped, const Graph& g,
                                           const Caps& caps) {
  std::map<std::string, std::string> orch_parent;
  for (const auto& e : g.edges)
    if (e.kind == "orch") orch_parent.emplace(e.to, e.from);
  std::map<std::string, CardInfo> out;
  for (const GraphNode* n : scoped.nodes) {
    if (n->kind != "pane") continue;
    CardInfo info;
    if (!n->about.empty())
      info.role_line = n->about;
    else if (n->adopted) {
      info.role_line = "No role";
      info.placeholder = true;
    }
    info.brief_line = brief_state_label(n->brief, n->briefState);
    auto parent = orch_parent.find(n->id);
    if (caps.adopt && caps.role && n->role == "worker" && parent != orch_parent.end()) {
      bool ok = true;
      // A worker on another machine stays editable if its coordinator is on this one or is not in
      // the graph; a remote coordinator rules it out.
      if (!n->remoteMachine.empty()) {
        const GraphNode* p = find_node(g, parent->second);
        ok = !p || p->remoteMachine.empty();
      }
      info.role_editable = ok;
    }
    out.emplace(n->id, std::move(info));
  }
  return out;
}

namespace {

float estimated_height(const std::map<std::string, CardInfo>& infos, const std::string& id) {
  auto it = infos.find(id);
  if (it == infos.end()) return kBaseHeight;
  return kBaseHeight + (it->second.role_line ? kLineHeight : 0) +
         (it->second.brief_line ? kLineHeight : 0);
}

}  // namespace

Layout layout_graph(const ScopedGraph& scoped, const std::map<std::string, CardInfo>& infos) {
  Layout out;
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < scoped.nodes.size(); ++i) index.emplace(scoped.nodes[i]->id, i);
  std::map<std::string, std::string> parent;
  std::map<std::string, std::vector<std::string>> children;
  for (const GraphEdge* e : scoped.edges) {
    if (!index.contains(e->from) || !index.contains(e->to) || e->from == e->to) continue;
    // The first edge into a node sets its parent; later ones are still drawn but do not move the
    // card.
    if (!parent.emplace(e->to, e->from).second) continue;
    children[e->from].push_back(e->to);
  }
  for (auto& [_, list] : children)
    std::stable_sort(list.begin(), list.end(), [&](const std::string& x, const std::string& y) {
      return index[x] < index[y];
    });
  float counter = 0;
  std::set<std::string> visited;
  for (const GraphNode* n : scoped.nodes)
    if (!parent.contains(n->id)) layout_slots(n->id, children, counter, out.entries, visited);
  // Nodes on or below a cycle have parents but no root that leads to them, so each takes the next
  // slot in the top row. With only x → y → x, x gets slot 0 and y slot 1.
  for (const GraphNode* n : scoped.nodes) {
    if (out.entries.contains(n->id)) continue;
    out.entries[n->id] = {counter, 0};
    counter += 1;
  }
  for (const GraphNode* n : scoped.nodes) {
    auto it = out.entries.find(n->id);
    if (it == out.entries.end()) continue;
    float& row = out.row_heights.try_emplace(it->second.depth, kBaseHeight).first->second;
    row = std::max(row, estimated_height(infos, n->id));
    out.H = std::max(out.H, row);
  }
  return out;
}

// Cards of one depth share the height of the tallest among them. An id outside the layout gets its
// own estimate.
float card_height(const Layout& layout, const std::map<std::string, CardInfo>& infos,
                  const std::string& id) {
  if (auto it = layout.entries.find(id); it != layout.entries.end()) {
    auto row = layout.row_heights.find(it->second.depth);
    if (row != layout.row_heights.end()) return row->second;
  }
  return estimated_height(infos, id);
}

Frame compute_frame(const Graph& g, std::optional<int64_t> window,
                    const std::map<std::string, ui::Point>& positions, float zoom, ui::Point pan,
                    const Caps& caps, const EdgeHues& hues) {
  Frame f;
  f.scoped = scope_graph(g, window);
  f.infos = card_infos(f.scoped, g, caps);
  f.layout = layout_graph(f.scoped, f.infos);
  // One pitch for all depths, taken from the tallest row, keeps rows of unmoved cards apart.
  const float pitch = f.layout.H + kRowGap;
  std::set<std::string> leads;
  std::map<std::string, const GraphNode*> by_id;
  for (const GraphNode* n : f.scoped.nodes) {
    by_id.emplace(n->id, n);
    if (std::holds_alternative<records::TeamLead>(n->team)) leads.insert(n->id);
    if (n->state == "working" || n->state == "running") ++f.working;
    CardPoint p;
    p.height = card_height(f.layout, f.infos, n->id);
    // A stored position replaces the computed one, but the height still comes from the card's
    // depth in the layout.
    if (auto s = positions.find(n->id); s != positions.end()) {
      p.x = s->second.x;
      p.y = s->second.y;
      p.stored = true;
    } else if (auto e = f.layout.entries.find(n->id); e != f.layout.entries.end()) {
      p.x = kMargin + kPitchX * e->second.slot;
      p.y = kMargin + static_cast<float>(e->second.depth) * pitch;
    } else {
      continue;
    }
    f.points.emplace(n->id, p);
  }
  // Lines thin out more slowly than cards shrink. At zoom 0.36 the scale is 0.6: an orch line is
  // 1.5 wide, and a subagent line's 0.9 is raised to 1.
  const float scale = std::sqrt(zoom);
  for (const GraphEdge* e : f.scoped.edges) {
    f.targets.insert(e->to);
    f.sources.insert(e->from);
    auto from = f.points.find(e->from), to = f.points.find(e->to);
    if (from == f.points.end() || to == f.points.end()) continue;
    EdgeLine line;
    ui::Point s{from->second.x + kAnchorX, from->second.y + from->second.height};
    ui::Point t{to->second.x + kAnchorX, to->second.y};
    line.start = {s.x * zoom + pan.x, s.y * zoom + pan.y};
    line.end = {t.x * zoom + pan.x, t.y * zoom + pan.y};
    float stroke;
    if (e->kind == "orch") {
      stroke = 2.5f;
      line.color = leads.contains(e->to) ? hues.team : hues.worker;
    } else if (e->kind == "team") {
      stroke = 2.0f;
      line.color = hues.team;
    } else {
      stroke = 1.5f;
      line.color = hues.subagent;
    }
    // Never null here: the target has a point, and points are made only for nodes already in
    // by_id.
    const GraphNode* target = by_id[e->to];
    if (!(target->state == "working" || target->state == "running")) line.color.a *= 0.55f;
    line.width = std::max(stroke * scale, 1.0f);
    f.lines.push_back(line);
  }
  return f;
}

std::optional<Fit> fit_view(const std::map<std::string, CardPoint>& points, ui::Size viewport) {
  if (points.empty() || viewport.width < 1 || viewport.height < 1) return std::nullopt;
  float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  for (const auto& [_, p] : points) {
    min_x = std::min(min_x, p.x);
    min_y = std::min(min_y, p.y);
    max_x = std::max(max_x, p.x + kCardWidth);
    max_y = std::max(max_y, p.y + p.height);
  }
  float w = max_x - min_x, h = max_y - min_y;
  // Leaves 24 free on each side and never enlarges. Cards spanning 400 × 300 from the origin in a
  // 1000 × 800 viewport get zoom 1 and pan (300, 24): centred across, but near the top.
  float scale = std::min((viewport.width - 48) / w, (viewport.height - 48) / h);
  scale = std::clamp(scale, kZoomMin, 1.0f);
  Fit fit;
  fit.zoom = scale;
  fit.pan.x = (viewport.width - w * scale) / 2 - min_x * scale;
  fit.pan.y = std::min((viewport.height - h * scale) / 2, 24.0f) - min_y * scale;
  return fit;
}

// Keeps the layout point at the viewport's centre in place. From zoom 1 and pan 0 with the centre
// at x = 400, a step of 0.5 gives pan 200, and 400 × 0.5 + 200 is 400 again.
Fit zoom_step(float zoom, ui::Point pan, float step, ui::Size viewport) {
  float next = std::clamp(zoom * step, kZoomMin, kZoomMax);
  if (next == zoom) return {zoom, pan};
  ui::Point c{viewport.width / 2, viewport.height / 2};
  return {next, {c.x - next * (c.x - pan.x) / zoom, c.y - next * (c.y - pan.y) / zoom}};
}

Fit wheel(float zoom, ui::Point pan, ui::Point delta, bool ctrl, ui::Point pointer) {
  if (!ctrl) return {zoom, {pan.x + delta.x, pan.y + delta.y}};
  // The exponential makes equal scrolls up and down cancel out, short of the limits; a delta of
  // about -69 halves the zoom. The point under the pointer stays put.
  float next = std::clamp(zoom * std::exp(0.01f * delta.y), kZoomMin, kZoomMax);
  return {next,
          {pointer.x - next * (pointer.x - pan.x) / zoom,
           pointer.y - next * (pointer.y - pan.y) / zoom}};
}

// Doubling keeps the dots from crowding when zoomed out: zoom 0.5 gives 10, then 20.
float grid_spacing(float zoom) {
  float s = 20 * zoom;
  if (!(s > 0)) return 14;  // a zero or broken zoom never loops
  while (s < 14) s *= 2;
  return s;
}

float grid_start(float pan, float spacing) {
  // fmod keeps the sign of pan, so a negative rest is moved up one spacing: pan -5 with spacing 20
  // starts at 15.
  float r = std::fmod(pan, spacing);
  if (r < 0) r += std::abs(spacing);
  return r;
}

float grid_dot(float zoom) {
  return std::max(1.2f * std::sqrt(zoom), 0.8f);
}

Curve edge_curve(const EdgeLine& l, float zoom) {
  // The curve leaves downwards and arrives downwards even when the target is higher up. The
  // minimum keeps it bent when the ends are nearly level: at zoom 1, a drop of 40 bends by 30, not
  // 20.
  float bend = std::max(std::abs(l.end.y - l.start.y) * 0.5f, 30 * zoom);
  return {l.start, {l.start.x, l.start.y + bend}, {l.end.x, l.end.y - bend}, l.end};
}

std::array<ui::Point, 3> arrowhead(const EdgeLine& l, float zoom) {
  // The tip is the line's end and points down, as the curve arrives. At zoom 1 the head is 12 wide
  // and 8.4 high; from zoom 0.5 down it shrinks no further.
  float a = std::max(6 * zoom, 3.0f);
  return {l.end, ui::Point{l.end.x - a, l.end.y - 1.4f * a},
          ui::Point{l.end.x + a, l.end.y - 1.4f * a}};
}

// Gives indices into scoped.nodes with the dragged card last, so that it is painted over the
// others, which keep their order.
std::vector<size_t> paint_order(const ScopedGraph& scoped,
                                const std::optional<std::string>& dragged) {
  std::vector<size_t> order(scoped.nodes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (dragged)
    std::stable_partition(order.begin(), order.end(),
                          [&](size_t i) { return scoped.nodes[i]->id != *dragged; });
  return order;
}

}  // namespace desktop::graph
