// The agents chart over a terminal pane: "Agents · N" with who works for
// whom in the pane's active window, folded with every chart of its window,
// in the corner the settings hold. Built afresh at each draw; the clicks go
// back to the window through the roads it hands in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "desktop/core/settings/settings.h"
#include "desktop/records/graph.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/element.h"

namespace desktop::status {

struct AgentsChartInput {
  uint32_t pane = 0;
  const records::Graph* graph = nullptr;
  std::optional<int64_t> active_window;
  std::optional<std::string> current_id;  // the agent the pane stands for
  bool enabled = true;                    // the agentChart setting
  core::ChartCorner corner = core::ChartCorner::TopRight;
  bool folded = false;
  std::function<void(ui::EventContext&)> toggle_fold, move_corner;
  std::function<void(const records::GraphNode&, ui::EventContext&)> open_agent;
};

// None when there is nothing to show.
std::optional<ui::Div> render_agents_chart(const AgentsChartInput& in, ui::App& app);

}  // namespace desktop::status
