// Who works for whom over a terminal pane: the roots of the pane's active
// window climbed through edges and parents, the depth-first rows under
// them (at most 40, each agent once), and the chart's corner, indent and
// role texts. Pure; the chart's element is agents_chart.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/core/settings/settings.h"
#include "desktop/records/graph.h"

namespace desktop::status {

inline constexpr size_t kChartRows = 40;

// Pane nodes of this machine and session in `window`, each climbed to its
// top; in order of discovery, without repeats. A cycle ends the climb.
std::vector<std::string> chart_roots(const records::Graph& g, int64_t window);

struct ChartRow {
  size_t depth = 0;
  records::GraphNode node;
};
// The listing of every root, sharing one visited set: the edges' targets
// first, then the children by parent.
std::vector<ChartRow> chart_rows(const records::Graph& g, const std::vector<std::string>& roots);
// Rows to show, or none when nobody hands work to anybody or there is one.
std::optional<std::vector<ChartRow>> chart_of(const records::Graph& g, int64_t window);

// Left padding: 12 px a level up to 4 levels, plus 8.
float chart_indent(size_t depth);
// "top right", ...
std::string_view corner_name(core::ChartCorner c);
// Clockwise: top right, bottom right, bottom left, top left.
core::ChartCorner next_corner(core::ChartCorner c);
std::string corner_tooltip(core::ChartCorner c);
bool corner_top(core::ChartCorner c);
bool corner_right(core::ChartCorner c);

enum class RoleKind { Default, Subagent, Teammate, Coordinator };
struct RoleText {
  std::string text;
  RoleKind kind = RoleKind::Default;
};
RoleText chart_role(const ChartRow& row, const std::vector<ChartRow>& rows);
// "{main} · {state label}{ · on M, window W}{\ndetail}".
std::string chart_row_tooltip(const records::GraphNode& n);
std::string chart_main_text(const records::GraphNode& n);

}  // namespace desktop::status
