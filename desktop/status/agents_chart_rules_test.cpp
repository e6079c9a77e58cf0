// Who works for whom over a pane: the roots, the rows and their limits,
// the indents, the corners and the role texts.
#include "desktop/status/agents_chart_rules.h"

#include <gtest/gtest.h>

namespace desktop::status {
namespace {

using records::Graph;
using records::GraphNode;

// By default a local pane in window 1 with nobody above it. The label equals the id, so expected
// texts can be read straight off the ids.
GraphNode node(std::string id, std::string kind = "pane", std::optional<int64_t> window = 1,
               std::string parent = "") {
  GraphNode n;
  n.id = std::move(id);
  n.kind = std::move(kind);
  n.label = n.id;
  n.window = window;
  n.parent = std::move(parent);
  return n;
}

// Writes each row as "id@depth", so that one comparison checks membership, order and depth
// together.
std::vector<std::string> ids(const std::vector<ChartRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.node.id + "@" + std::to_string(r.depth));
  return out;
}

TEST(AgentsChart, ACoordinatorWithTwoWorkers) {
  Graph g;
  g.nodes = {node("main/%1"), node("main/%2", "pane", 2, "main/%1"),
             node("main/%3", "pane", 3, "main/%1")};
  g.edges = {{"main/%1", "main/%2", "orch"}, {"main/%1", "main/%3", "orch"}};
  // Window 2 holds just main/%2. The climb has to leave that window for main/%1 in window 1, and
  // the walk down then brings in main/%3 from window 3.
  auto rows = chart_of(g, 2);
  ASSERT_TRUE(rows);
  EXPECT_EQ(ids(*rows), (std::vector<std::string>{"main/%1@0", "main/%2@1", "main/%3@1"}))
      << "the worker's window climbs to its coordinator";
  EXPECT_EQ(chart_role((*rows)[0], *rows).text, "coordinator");
  EXPECT_EQ(chart_role((*rows)[0], *rows).kind, RoleKind::Coordinator);
  EXPECT_EQ(chart_role((*rows)[1], *rows).text, "worker");
  EXPECT_EQ(chart_indent(1), 20);
}

TEST(AgentsChart, NothingWithoutDelegation) {
  Graph alone;
  alone.nodes = {node("main/%1")};
  EXPECT_FALSE(chart_of(alone, 1));
  Graph other_window;
  // The pane sits in window 5, so window 1 has no root to start from. Window 5 does get a chart:
  // the subagent hangs on its parent field alone, without an edge, and that already counts as
  // delegation.
  other_window.nodes = {node("main/%1", "pane", 5),
                        node("sub", "subagent", std::nullopt, "main/%1")};
  EXPECT_FALSE(chart_of(other_window, 1)) << "no pane of the active window";
  EXPECT_TRUE(chart_of(other_window, 5));
}

TEST(AgentsChart, RootsCyclesAndSharedWorkers) {
  Graph g;
  // w is in window 9, so the roots of window 1 are a and b. The walk under a marks w as visited,
  // which leaves b without a row beneath it.
  g.nodes = {node("a"), node("b"), node("w", "pane", 9)};
  g.edges = {{"a", "w", "orch"}, {"b", "w", "orch"}};
  auto rows = chart_rows(g, chart_roots(g, 1));
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"a@0", "w@1", "b@0"}))
      << "a worker of two roots is listed once, under the first";

  Graph loop;
  loop.nodes = {node("x"), node("y"), node("z")};
  // Each node has another above it, so there is no top to reach; the climb must stop on a repeat,
  // and the walk must still list all three once.
  loop.edges = {{"x", "y", "orch"}, {"y", "z", "orch"}, {"z", "x", "orch"}};
  auto roots = chart_roots(loop, 1);
  ASSERT_FALSE(roots.empty()) << "the climb ends";
  EXPECT_EQ(chart_rows(loop, roots).size(), 3u);

  // Other machines' and sessions' panes are no roots of this window.
  Graph far;
  // Both nodes are in window 1 by the helper's default, so what excludes them is the machine of
  // one and the session of the other.
  far.nodes = {node("r"), node("s")};
  far.nodes[0].remoteMachine = "bo";
  far.nodes[1].session = "other";
  EXPECT_TRUE(chart_roots(far, 1).empty());
}

TEST(AgentsChart, FortyRowsAtMostAndDeepIndents) {
  Graph g;
  g.nodes.push_back(node("root"));
  // A single chain: c0 under root, c1 under c0 and so on. That makes 61 nodes, of which 40 are
  // kept, and the row index equals the depth.
  for (int i = 0; i < 60; ++i)
    g.nodes.push_back(node("c" + std::to_string(i), "subagent", std::nullopt,
                           i == 0 ? "root" : "c" + std::to_string(i - 1)));
  auto rows = chart_of(g, 1);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 40u);
  EXPECT_EQ((*rows)[6].depth, 6u);
  // 12 * 4 + 8 = 56, the widest indent; depth 6 without the limit would give 80.
  EXPECT_EQ(chart_indent(6), 56) << "depth 6 is indented like depth 4";
  EXPECT_EQ(chart_indent(4), 56);
  EXPECT_EQ(chart_indent(0), 8);
}

TEST(AgentsChart, CornersCycleClockwise) {
  using core::ChartCorner;
  ChartCorner c = ChartCorner::TopRight;
  std::vector<std::string_view> seen;
  for (int i = 0; i < 4; ++i) {
    c = next_corner(c);
    seen.push_back(corner_name(c));
  }
  EXPECT_EQ(seen, (std::vector<std::string_view>{"bottom right", "bottom left", "top left",
                                                 "top right"}));
  EXPECT_EQ(c, ChartCorner::TopRight) << "four clicks come back";
  EXPECT_EQ(corner_tooltip(ChartCorner::TopLeft),
            "At the top left. Click to move it to the top right.");
  EXPECT_TRUE(corner_top(ChartCorner::TopLeft));
  EXPECT_FALSE(corner_right(ChartCorner::TopLeft));
  EXPECT_TRUE(corner_right(ChartCorner::BottomRight));
  EXPECT_FALSE(corner_top(ChartCorner::BottomLeft));
}

TEST(AgentsChart, RolesAndTooltips) {
  std::vector<ChartRow> rows = {{0, node("main/%1")}};
  ChartRow out_of_chart{1, node("w", "pane", 2, "other/%4")};
  // The arrow takes three bytes in UTF-8 and the space one, hence the four bytes compared.
  EXPECT_EQ(chart_role(out_of_chart, rows).text.substr(0, 4), "\u21b3 ");
  EXPECT_EQ(chart_role({1, node("s", "subagent")}, rows).kind, RoleKind::Subagent);
  EXPECT_EQ(chart_role({1, node("t", "teammate")}, rows).text, "teammate");
  ChartRow remote{1, node("r", "pane", 3)};
  remote.node.remoteMachineName = "Bo's laptop";
  EXPECT_EQ(chart_role(remote, rows).text, "worker");
  // A pane that has no window number reads as window 0.
  EXPECT_EQ(chart_role({2, node("p", "pane", std::nullopt)}, rows).text, "window 0");
  remote.node.state = "waiting";
  remote.node.detail = "<b>not markup</b>";
  // The state "waiting" is worded as "needs input", and the detail follows on its own line with
  // its angle brackets unchanged.
  EXPECT_EQ(chart_row_tooltip(remote.node),
            "Bo's laptop · r · needs input · on Bo's laptop, window 3\n<b>not markup</b>");
}

}  // namespace
}  // namespace desktop::status
