// What the graph page computes on every frame before building an element:
// the scope's nodes and edges, the card lines, slots and rows, card points,
// edge lines, the fit; and the canvas's own geometry (grid, curves,
// arrowheads) and the zoom and wheel steps. Pure: no element, no window.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/graph/agent_graph.h"
#include "desktop/ui/color.h"
#include "desktop/ui/geometry.h"

namespace desktop::graph {

inline constexpr float kCardWidth = 220;
inline constexpr float kPitchX = 244;
inline constexpr float kMargin = 24;
inline constexpr float kRowGap = 56;
inline constexpr float kBaseHeight = 74;
inline constexpr float kLineHeight = 15;
inline constexpr float kAnchorX = 110;
inline constexpr float kZoomMin = 0.2f;
inline constexpr float kZoomMax = 2.0f;

struct ScopedGraph {
  std::vector<const GraphNode*> nodes;
  std::vector<const GraphEdge*> edges;
  std::set<std::string> faded;  // shown only because they hand work into the window
};
ScopedGraph scope_graph(const Graph& g, std::optional<int64_t> window);

struct Caps {
  bool adopt = false;
  bool role = false;  // adoptBrief with adopt
  bool remote_workers = false;
};

struct CardInfo {
  std::optional<std::string> role_line;
  bool placeholder = false;
  bool role_editable = false;
  std::optional<std::string> brief_line;
};
std::map<std::string, CardInfo> card_infos(const ScopedGraph& scoped, const Graph& g,
                                           const Caps& caps);

struct Layout {
  std::map<std::string, LayoutEntry> entries;
  std::map<uint32_t, float> row_heights;
  float H = kBaseHeight;
};
Layout layout_graph(const ScopedGraph& scoped, const std::map<std::string, CardInfo>& infos);

struct CardPoint {
  float x = 0, y = 0, height = kBaseHeight;
  bool stored = false;
};

struct EdgeHues {
  ui::Hsla worker, team, subagent;
};

struct EdgeLine {
  ui::Hsla color;
  ui::Point start, end;  // screen units inside the viewport
  float width = 1;
};

// One frame's geometry.
struct Frame {
  ScopedGraph scoped;
  std::map<std::string, CardInfo> infos;
  Layout layout;
  std::map<std::string, CardPoint> points;
  std::vector<EdgeLine> lines;
  std::set<std::string> targets, sources;
  size_t working = 0;
};

float card_height(const Layout& layout, const std::map<std::string, CardInfo>& infos,
                  const std::string& id);
Frame compute_frame(const Graph& g, std::optional<int64_t> window,
                    const std::map<std::string, ui::Point>& positions, float zoom, ui::Point pan,
                    const Caps& caps, const EdgeHues& hues);

struct Fit {
  float zoom = 1;
  ui::Point pan;
};
// None while there is no card or no viewport yet: the fit waits for a later frame.
std::optional<Fit> fit_view(const std::map<std::string, CardPoint>& points, ui::Size viewport);

// Zoom by a step about the viewport's centre; at a bound nothing changes.
Fit zoom_step(float zoom, ui::Point pan, float step, ui::Size viewport);
// A wheel turn: with Ctrl a zoom at `pointer` (in viewport units), else a pan.
Fit wheel(float zoom, ui::Point pan, ui::Point delta, bool ctrl, ui::Point pointer);

// The canvas: the dot grid's spacing, first row or column and dot side.
float grid_spacing(float zoom);
float grid_start(float pan, float spacing);
float grid_dot(float zoom);
struct Curve {
  ui::Point from, c1, c2, to;
};
Curve edge_curve(const EdgeLine& line, float zoom);
// Tip, then the two base corners.
std::array<ui::Point, 3> arrowhead(const EdgeLine& line, float zoom);

// The paint order: visible-node indices with the dragged one last.
std::vector<size_t> paint_order(const ScopedGraph& scoped,
                                const std::optional<std::string>& dragged);

}  // namespace desktop::graph
