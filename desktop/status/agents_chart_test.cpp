// The agents chart as elements: its rows and indents, the header's fold
// and corner button, and where each corner puts the panel.
#include "desktop/status/agents_chart.h"

#include <gtest/gtest.h>

#include "desktop/status/agents_chart_rules.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::status {
namespace {

// The state is "working" for each pane, which the header's "3 working" depends on.
records::GraphNode pane(std::string id, int64_t window, std::string parent = "") {
  records::GraphNode n;
  n.id = std::move(id);
  n.kind = "pane";
  n.label = "agent " + n.id;
  n.state = "working";
  n.window = window;
  n.parent = std::move(parent);
  return n;
}

// A root view that hands rendering to a closure, so the test can rebuild the chart from its own
// variables at each draw.
struct ChartView {
  std::function<ui::AnyElement(ui::App&)> build;
  ui::AnyElement render(ui::Window&, ui::Context<ChartView>& cx) { return build(cx.app()); }
};

TEST(AgentsChartView, ACoordinatorWithTwoWorkersFoldsAndMoves) {
  ui::App app;
  ui::kit::init(app);
  ui::Window* w = ui::testing::open_window(app, {800, 600});
  ASSERT_NE(w, nullptr);
  records::Graph g;
  g.nodes = {pane("main/%1", 1), pane("main/%2", 2, "main/%1"), pane("main/%3", 3, "main/%1")};
  g.edges = {{"main/%1", "main/%2", "orch"}, {"main/%1", "main/%3", "orch"}};
  // The render closure and the handlers capture this input by reference. It must outlive the
  // draws, and a change to it shows up at the next one.
  AgentsChartInput in;
  in.pane = 7;
  in.graph = &g;
  in.active_window = 1;
  in.current_id = "main/%2";
  int folds = 0, moves = 0;
  std::string opened;
  // The handlers write the new fold or corner back into the input, as the owner of the chart
  // would; the chart reads it from there when it is rendered again.
  in.toggle_fold = [&](ui::EventContext&) {
    ++folds;
    in.folded = !in.folded;
  };
  in.move_corner = [&](ui::EventContext&) {
    ++moves;
    in.corner = next_corner(in.corner);
  };
  in.open_agent = [&](const records::GraphNode& n, ui::EventContext&) { opened = n.id; };
  w->set_root(app.make_value(ChartView{[&](ui::App& a) -> ui::AnyElement {
    // The full-size relative box is the frame the panel is placed in, so the corner sums below can
    // use the window's 800 by 600.
    ui::Div box = ui::div();
    box.relative_pos().size_full();
    if (auto c = render_agents_chart(in, a)) box.child(std::move(*c));
    return box;
  }}));
  ui::testing::Harness h(*w);
  h.draw();
  EXPECT_EQ(h.text_of("chart-title-7"), "Agents · 3");
  EXPECT_NE(h.text_of("chart-head-7").find("3 working"), std::string::npos);
  EXPECT_NE(h.text_of("chart-7-0").find("coordinator"), std::string::npos);
  EXPECT_NE(h.text_of("chart-7-1").find("worker"), std::string::npos);
  auto panel = *h.bounds_of("chart-7");
  EXPECT_EQ(panel.size.width, 250);
  EXPECT_EQ(panel.origin.x + panel.size.width, 800 - 8) << "top right";
  EXPECT_EQ(panel.origin.y, 8);
  // Row indices follow the chart's order from 0, so index 2 is the second worker.
  ASSERT_TRUE(h.click("chart-7-2"));
  EXPECT_EQ(opened, "main/%3");
  // Four moves come back to the first corner; the move does not fold.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(h.click("chart-move-7"));
    // The handler changed a plain variable of the test, so the redraw is asked for explicitly.
    w->invalidate();
    h.draw();
    // After the second move: top right, bottom right, bottom left. The panel's lower edge is then
    // at 592, the same 8 px margin as on top.
    if (i == 1) {
      auto bl = *h.bounds_of("chart-7");
      EXPECT_EQ(bl.origin.x, 8) << "bottom left";
      EXPECT_EQ(bl.origin.y + bl.size.height, 600 - 8);
    }
  }
  EXPECT_EQ(moves, 4);
  EXPECT_EQ(folds, 0);
  EXPECT_EQ(in.corner, core::ChartCorner::TopRight);
  ASSERT_TRUE(h.click("chart-head-7"));
  w->invalidate();
  h.draw();
  EXPECT_EQ(folds, 1);
  EXPECT_FALSE(h.find("chart-7-0")) << "folded to its header";
  EXPECT_EQ(h.text_of("chart-title-7"), "Agents · 3") << "the header counts every row";
  in.enabled = false;
  w->invalidate();
  h.draw();
  EXPECT_FALSE(h.find("chart-7")) << "the setting turned off";
}

}  // namespace
}  // namespace desktop::status
