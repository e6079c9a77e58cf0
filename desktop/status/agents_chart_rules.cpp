/*
 * Works out which agents a window's chart lists, in what order, and what each row says. chart_of
 * joins the steps: chart_roots climbs from the window's own panes to the top of each delegation,
 * then chart_rows walks down from there, so agents outside the window can appear. Links come from
 * graph edges and from a node's parent field, with edges taken first both ways. The other
 * functions turn a row or a corner into text and placement.
 */
#include "desktop/status/agents_chart_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "desktop/core/settings/settings_changes.h"
#include "desktop/core/views/agent_rows.h"
#include "desktop/theme/agent_marks.h"

namespace desktop::status {

namespace {

const records::GraphNode* node_of(const records::Graph& g, const std::string& id) {
  for (const auto& n : g.nodes)
    if (n.id == id) return &n;
  return nullptr;
}

// A depth-first walk with an explicit stack, in the order a recursive
// visit would take.
void search_tree_records(const std::string& root, const records::Graph& g,
                         std::set<std::string>& visited, std::vector<ChartRow>& rows) {
  std::vector<std::pair<std::string, size_t>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [id, depth] = std::move(stack.back());
    stack.pop_back();
    // An id can be pushed more than once before its turn; the first visit wins, which also ends
    // cycles. At kChartRows the rest of the stack drains without adding rows.
    if (visited.count(id) || rows.size() >= kChartRows) continue;
    visited.insert(id);
    // An id with no node gets no row, yet its children are still walked, one level deeper.
    if (const auto* n = node_of(g, id)) rows.push_back({depth, *n});
    std::vector<std::string> kids;
    for (const auto& e : g.edges)
      if (e.from == id) kids.push_back(e.to);
    // Only the edge children are searched below, so a node linked both by edge and by parent is
    // not pushed twice.
    size_t from_edges = kids.size();
    for (const auto& n : g.nodes)
      if (n.parent == id &&
          std::find(kids.begin(), kids.begin() + from_edges, n.id) == kids.begin() + from_edges)
        kids.push_back(n.id);
    // The stack pops the last entry first: children a, b are pushed as b, a, so a's subtree is
    // listed before b.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.emplace_back(*it, depth + 1);
  }
}

}  // namespace

std::vector<std::string> chart_roots(const records::Graph& g, int64_t window) {
  std::vector<std::string> roots;
  for (const auto& n : g.nodes) {
    if (n.kind != "pane" || n.window != window || !n.session.empty() || !n.remoteMachine.empty())
      continue;
    std::string cur = n.id;
    std::set<std::string> seen;
    for (;;) {
      std::optional<std::string> next;
      for (const auto& e : g.edges)
        if (e.to == cur) {
          next = e.from;
          break;
        }
      if (!next) {
        const auto* c = node_of(g, cur);
        if (c && !c->parent.empty()) next = c->parent;
      }
      if (!next || !node_of(g, *next)) break;
      // Ends a climb that loops: with A and B each under the other, starting at A goes to B, back
      // to A, and A becomes the root.
      if (!seen.insert(cur).second) break;
      cur = *next;
    }
    if (std::find(roots.begin(), roots.end(), cur) == roots.end()) roots.push_back(cur);
  }
  return roots;
}

std::vector<ChartRow> chart_rows(const records::Graph& g, const std::vector<std::string>& roots) {
  std::set<std::string> visited;
  std::vector<ChartRow> rows;
  // The roots share visited and rows, so an agent under two roots appears once, under the first,
  // and the row limit covers the whole chart.
  for (const auto& r : roots) search_tree_records(r, g, visited, rows);
  return rows;
}

// Needs a nested row: three unrelated agents, all at depth 0, give no chart.
std::optional<std::vector<ChartRow>> chart_of(const records::Graph& g, int64_t window) {
  auto rows = chart_rows(g, chart_roots(g, window));
  bool delegated = std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.depth > 0; });
  if (!delegated || rows.size() < 2) return std::nullopt;
  return rows;
}

// In pixels: depth 0 gives 8, depth 1 gives 20, and from depth 4 on it stays at 56.
float chart_indent(size_t depth) {
  return static_cast<float>(std::min<size_t>(depth, 4) * 12 + 8);
}

std::string_view corner_name(core::ChartCorner c) {
  switch (c) {
    case core::ChartCorner::TopRight:
      return "top right";
    case core::ChartCorner::TopLeft:
      return "top left";
    case core::ChartCorner::BottomRight:
      return "bottom right";
    case core::ChartCorner::BottomLeft:
      return "bottom left";
  }
  return "top right";
}

// Runs the settings' own cycling step on a scratch Settings, so the answer follows that step and
// no stored setting changes.
core::ChartCorner next_corner(core::ChartCorner c) {
  core::Settings s;
  s.agent_chart_corner = c;
  core::cycle_agent_chart_corner(s);
  return s.agent_chart_corner;
}

std::string corner_tooltip(core::ChartCorner c) {
  return fmt::format("At the {}. Click to move it to the {}.", corner_name(c),
                     corner_name(next_corner(c)));
}

bool corner_top(core::ChartCorner c) {
  return c == core::ChartCorner::TopRight || c == core::ChartCorner::TopLeft;
}

bool corner_right(core::ChartCorner c) {
  return c == core::ChartCorner::TopRight || c == core::ChartCorner::BottomRight;
}

RoleText chart_role(const ChartRow& row, const std::vector<ChartRow>& rows) {
  const auto& n = row.node;
  // Tested before depth, so a pane whose parent key names a session never reads as coordinator,
  // even at depth 0; with that parent unlisted, the row names the session instead.
  if (n.kind == "pane" && theme::split_session_pane_key(n.parent).first) {
    bool listed = std::any_of(rows.begin(), rows.end(),
                              [&](const ChartRow& r) { return r.node.id == n.parent; });
    if (listed) return {"worker"};
    return {fmt::format("\u21b3 {}", core::session_display_name(n.parent))};
  }
  if (n.kind == "subagent") return {"subagent", RoleKind::Subagent};
  if (n.kind == "teammate") return {"teammate", RoleKind::Teammate};
  if (row.depth > 0 && !n.remoteMachineName.empty()) return {"worker"};
  if (row.depth > 0) return {fmt::format("window {}", n.window.value_or(0))};
  return {"coordinator", RoleKind::Coordinator};
}

std::string chart_main_text(const records::GraphNode& n) {
  if (!n.remoteMachineName.empty()) return fmt::format("{} · {}", n.remoteMachineName, n.label);
  return n.label;
}

std::string chart_row_tooltip(const records::GraphNode& n) {
  return fmt::format(
      "{} · {}{}{}", chart_main_text(n), theme::agent_state_label(n.state),
      n.remoteMachineName.empty()
          ? ""
          : fmt::format(" · on {}, window {}", n.remoteMachineName, n.window.value_or(0)),
      n.detail.empty() ? "" : "\n" + n.detail);
}

}  // namespace desktop::status
