// The frame's geometry: window scope, parents and slots, row heights, card
// points and stored positions, edge colours and widths, the fit; the zoom
// steps and wheel at their bounds; the canvas grid and arrowheads.
#include "desktop/graph/graph_layout.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

namespace desktop::graph {
namespace {

// Builds a pane that is idle in window 1 unless told otherwise. The fields not set here keep
// GraphNode's defaults, so a test writes out only what its case turns on.
GraphNode node(std::string id, std::optional<int64_t> window = 1, std::string state = "idle") {
  GraphNode n;
  n.id = std::move(id);
  n.kind = "pane";
  n.window = window;
  n.state = std::move(state);
  return n;
}

// The hues differ only in their first number and have full alpha, so an expected colour shows both
// which hue was picked and which alpha factor was applied.
const EdgeHues kHues{{1, 0, 0, 1}, {2, 0, 0, 1}, {3, 0, 0, 1}};

// Joins the visible ids in scope order and stars the faded ones, so one string comparison checks
// membership, order and fading together.
std::string visible(const ScopedGraph& s) {
  std::string out;
  for (const auto* n : s.nodes)
    out += (out.empty() ? "" : " ") + n->id + (s.faded.contains(n->id) ? "*" : "");
  return out;
}

// With window 2, "mine" anchors the scope. "coord" is kept but faded because it hands work in, and
// "worker" is kept unfaded because work goes out to it. "stranger" shares the worker's window but
// no edge, so it drops out.
TEST(GraphLayout, WindowScope) {
  Graph g;
  g.nodes = {node("coord", 1), node("mine", 2), node("worker", 3), node("stranger", 3)};
  g.edges = {{"coord", "mine", "orch"}, {"mine", "worker", "orch"}};
  EXPECT_EQ(visible(scope_graph(g, 2)), "coord* mine worker");
  EXPECT_EQ(scope_graph(g, 2).edges.size(), 2u);
  EXPECT_EQ(visible(scope_graph(g, std::nullopt)), "coord mine worker stranger");
  // A pane of another session never anchors the scope.
  g.nodes[1].session = "else";
  EXPECT_EQ(visible(scope_graph(g, 2)), "");
}

struct Placed {
  std::string id;
  float x, y, h;
};

// Walks the scoped nodes instead of the points map, whose keys are sorted by id, so the result
// follows the graph's own order.
std::vector<Placed> placed(const Frame& f) {
  std::vector<Placed> out;
  for (const auto* n : f.scoped.nodes) {
    auto it = f.points.find(n->id);
    if (it != f.points.end()) out.push_back({n->id, it->second.x, it->second.y, it->second.height});
  }
  return out;
}

// Slots are 244 apart from a margin of 24, which gives x 24, 268 and 512, and a parent of three
// stands over the middle one. The second row starts at 24 + 74 + 56 = 154.
TEST(GraphLayout, SlotsRowsAndPoints) {
  struct Case {
    const char* name;
    std::vector<GraphNode> nodes;
    std::vector<GraphEdge> edges;
    std::map<std::string, ui::Point> stored;
    std::string want;  // id@x,y,h
  };
  // The role line and the answered brief add 15 each to the base 74, so the card is 104 high and
  // the next row starts at 24 + 104 + 56 = 184.
  auto with_lines = node("P");
  with_lines.about = "reviews";
  with_lines.brief = "answer";
  with_lines.briefState = "answered";
  const Case cases[] = {
      {"three leaves under a parent",
       {node("P"), node("a"), node("b"), node("c")},
       {{"P", "a", "orch"}, {"P", "b", "orch"}, {"P", "c", "orch"}},
       {},
       "P@268,24,74 a@24,154,74 b@268,154,74 c@512,154,74"},
      {"A→C and B→C: C is A's child only",
       {node("A"), node("B"), node("C")},
       {{"A", "C", "orch"}, {"B", "C", "orch"}},
       {},
       "A@24,24,74 B@268,24,74 C@24,154,74"},
      {"A⇄B falls back to slots 0 and 1",
       {node("A"), node("B")},
       {{"A", "B", "orch"}, {"B", "A", "orch"}},
       {},
       "A@24,24,74 B@268,24,74"},
      {"a role and a brief line: H 104, pitch 160",
       {with_lines, node("a")},
       {{"P", "a", "orch"}},
       {},
       "P@24,24,104 a@24,184,74"},
      {"a stored position moves only its card",
       {node("P"), node("a")},
       {{"P", "a", "orch"}},
       {{"a", {900, 700}}},
       "P@24,24,74 a@900,700,74"},
  };
  // Zoom 1 and no pan keep the numbers in layout units. The line count must equal the edge count,
  // so an edge that lost out in choosing a parent, or closes a loop, is still drawn.
  for (const auto& c : cases) {
    Graph g;
    g.nodes = c.nodes;
    g.edges = c.edges;
    Frame f = compute_frame(g, std::nullopt, c.stored, 1, {}, {}, kHues);
    std::string s;
    for (const auto& p : placed(f))
      s += fmt::format("{}{}@{},{},{}", s.empty() ? "" : " ", p.id, p.x, p.y, p.h);
    EXPECT_EQ(s, c.want) << c.name;
    EXPECT_EQ(f.lines.size(), c.edges.size()) << c.name;
  }
}

TEST(GraphLayout, EdgeLines) {
  Graph g;
  g.nodes = {node("A", 1, "working"), node("B"), node("L", 1, "running")};
  g.nodes[2].team = records::TeamLead{"r", 3};
  g.edges = {{"A", "B", "team"}, {"A", "L", "orch"}, {"B", "A", "subagent"}};
  for (float zoom : {1.0f, 0.2f}) {
    Frame f = compute_frame(g, std::nullopt, {}, zoom, {10, 20}, {}, kHues);
    ASSERT_EQ(f.lines.size(), 3u);
    // team into an idle node: team hue, alpha times 0.55
    EXPECT_EQ(f.lines[0].color, (ui::Hsla{2, 0, 0, 0.55f}));
    EXPECT_FLOAT_EQ(f.lines[0].width, std::max(2.0f * std::sqrt(zoom), 1.0f));
    // orch into a working team lead: the team hue at full strength, 2.5 × √zoom
    EXPECT_EQ(f.lines[1].color, (ui::Hsla{2, 0, 0, 1}));
    EXPECT_FLOAT_EQ(f.lines[1].width, 2.5f * std::sqrt(zoom));
    // any other kind: the subagent hue, 1.5 × √zoom but never under 1
    EXPECT_EQ(f.lines[2].color, (ui::Hsla{3, 0, 0, 1}));
    EXPECT_FLOAT_EQ(f.lines[2].width, std::max(1.5f * std::sqrt(zoom), 1.0f));
    // bottom middle of A to top middle of L, zoomed and panned
    const auto& pa = f.points.at("A");
    const auto& pl = f.points.at("L");
    EXPECT_FLOAT_EQ(f.lines[1].start.x, (pa.x + 110) * zoom + 10);
    EXPECT_FLOAT_EQ(f.lines[1].start.y, (pa.y + pa.height) * zoom + 20);
    EXPECT_FLOAT_EQ(f.lines[1].end.y, pl.y * zoom + 20);
  }
}

// Across, the card's middle moves to the viewport's: 500 - (24 + 110) = 366. Down, the pan is 0,
// so the card keeps its y of 24 instead of being centred in 600. The 40 high viewport drives the
// zoom to its lower bound.
TEST(GraphLayout, Fit) {
  std::map<std::string, CardPoint> one{{"a", {24, 24, 74}}};
  auto fit = fit_view(one, {1000, 600});
  ASSERT_TRUE(fit);
  EXPECT_FLOAT_EQ(fit->zoom, 1.0f);
  EXPECT_FLOAT_EQ(fit->pan.x, 366);
  EXPECT_FLOAT_EQ(fit->pan.y, 0);
  auto low = fit_view(one, {1000, 40});
  ASSERT_TRUE(low);
  EXPECT_FLOAT_EQ(low->zoom, 0.2f);
  EXPECT_FALSE(fit_view({}, {1000, 600}));
  EXPECT_FALSE(fit_view(one, {0, 0}));
}

TEST(GraphLayout, ZoomAndWheel) {
  ui::Size vp{800, 600};
  // 2.0 × 1.25 would pass the bound, so the pan must stay as well, or the view would slide on each
  // further step.
  auto at_max = zoom_step(2.0f, {5, 7}, 1.25f, vp);
  EXPECT_FLOAT_EQ(at_max.zoom, 2.0f);
  EXPECT_EQ(at_max.pan, (ui::Point{5, 7}));
  EXPECT_FLOAT_EQ(zoom_step(0.22f, {0, 0}, 0.8f, vp).zoom, 0.2f);
  // The layout point under the centre stays there.
  auto in = zoom_step(1.0f, {100, 50}, 1.25f, vp);
  // The point under the centre is (300, 250) in layout units. At zoom 1.25 it scales to (375,
  // 312.5), so the pan has to become (25, -12.5).
  float lx = (400 - 100) / 1.0f, ly = (300 - 50) / 1.0f;
  EXPECT_NEAR(lx * in.zoom + in.pan.x, 400, 1e-3);
  EXPECT_NEAR(ly * in.zoom + in.pan.y, 300, 1e-3);
  // Ctrl and three lines (60 px) zoom by e^0.6 about the pointer.
  auto w = wheel(1.0f, {0, 0}, {0, 60}, true, {200, 100});
  EXPECT_NEAR(w.zoom, std::exp(0.6f), 1e-5);
  EXPECT_NEAR(200 * w.zoom + w.pan.x, 200, 1e-3);
  EXPECT_NEAR(100 * w.zoom + w.pan.y, 100, 1e-3);
  // The bounds hold for the wheel too: 1.9 × e^0.6 is about 3.46 and is cut to 2.0, and 0.25 ×
  // e^-6 is raised to 0.2.
  EXPECT_FLOAT_EQ(wheel(1.9f, {0, 0}, {0, 60}, true, {0, 0}).zoom, 2.0f);
  EXPECT_FLOAT_EQ(wheel(0.25f, {0, 0}, {0, -600}, true, {0, 0}).zoom, 0.2f);
  auto pan = wheel(1.0f, {3, 4}, {0, 60}, false, {0, 0});
  EXPECT_FLOAT_EQ(pan.zoom, 1.0f);
  EXPECT_EQ(pan.pan, (ui::Point{3, 64}));
}

// Plain scaling would set the dots 4 apart at zoom 0.2 and 10 apart at 0.5, but the spacing is
// widened to 16 and 20. The dot side and the arrow's half width stop shrinking at 0.8 and 3.
TEST(GraphLayout, CanvasGeometry) {
  struct Case {
    float zoom, spacing, dot, half_width;
  } cases[] = {
      {0.2f, 16, 0.8f, 3},
      {0.5f, 20, 1.2f * std::sqrt(0.5f), 3},
      {1.0f, 20, 1.2f, 6},
  };
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(grid_spacing(c.zoom), c.spacing) << c.zoom;
    EXPECT_FLOAT_EQ(grid_dot(c.zoom), c.dot) << c.zoom;
    EdgeLine l;
    l.start = {10, 10};
    l.end = {10, 20};
    auto head = arrowhead(l, c.zoom);
    EXPECT_FLOAT_EQ(head[0].y, 20);
    EXPECT_FLOAT_EQ(head[1].x, 10 - c.half_width) << c.zoom;
    EXPECT_FLOAT_EQ(head[2].y, 20 - 1.4f * c.half_width) << c.zoom;
  }
  // The start wraps into one spacing even for a negative pan: -5 gives 15, and 45 gives 5.
  EXPECT_FLOAT_EQ(grid_start(-5, 20), 15);
  EXPECT_FLOAT_EQ(grid_start(45, 20), 5);
  EXPECT_GE(grid_spacing(0), 14);
  // On a line only 10 long the control points still reach 30 from their ends, so they pass each
  // other: 0 + 30 and 10 - 30.
  EdgeLine shortv;
  shortv.start = {0, 0};
  shortv.end = {0, 10};
  auto c = edge_curve(shortv, 1);
  EXPECT_FLOAT_EQ(c.c1.y, 30);
  EXPECT_FLOAT_EQ(c.c2.y, -20);
}

TEST(GraphLayout, CardInfoAndPaintOrder) {
  Graph g;
  g.nodes = {node("C"), node("W"), node("R")};
  g.nodes[1].role = "worker";
  g.nodes[1].adopted = true;
  g.nodes[2].role = "worker";
  g.nodes[2].remoteMachine = "box";
  g.nodes[2].about = "tests";
  g.nodes.push_back(node("box/%9"));
  g.nodes.back().remoteMachine = "box";
  g.edges = {{"C", "W", "orch"}, {"box/%9", "R", "orch"}};
  auto scoped = scope_graph(g, std::nullopt);
  // The caps here are adopt and role without remote workers. Both are needed to edit a role, as
  // the check with role off shows.
  auto infos = card_infos(scoped, g, {true, true, false});
  EXPECT_EQ(infos["W"].role_line, std::optional<std::string>("No role"));
  EXPECT_TRUE(infos["W"].placeholder);
  EXPECT_TRUE(infos["W"].role_editable);
  EXPECT_EQ(infos["R"].role_line, std::optional<std::string>("tests"));
  EXPECT_FALSE(infos["R"].role_editable);  // its coordinator is on another machine
  EXPECT_FALSE(card_infos(scoped, g, {true, false, false})["W"].role_editable);
  // Dragging index 0 moves it to the end, and the others keep their order.
  EXPECT_EQ(paint_order(scoped, std::string("C")), (std::vector<size_t>{1, 2, 3, 0}));
  EXPECT_EQ(paint_order(scoped, std::nullopt), (std::vector<size_t>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace desktop::graph
