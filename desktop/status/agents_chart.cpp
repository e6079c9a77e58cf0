/*
 * Turns a window's agent rows into a floating panel: a header with a count, then a line per agent.
 * Which rows there are, their order, depth and wording come from the functions in
 * agents_chart_rules; here they get colors, layout and handlers. Nothing is kept between calls:
 * fold state, corner and current agent arrive in the input, and clicks leave through its
 * callbacks. Presses stop at the panel, and a button nested in another clickable element must stop
 * its own click too.
 */
#include "desktop/status/agents_chart.h"

#include <fmt/format.h>

#include "desktop/status/agents_chart_rules.h"
#include "desktop/theme/agent_marks.h"
#include "desktop/ui/app.h"
#include "desktop/ui/kit.h"

namespace desktop::status {

using namespace ui;

namespace {

Div state_dot(Hsla c) {
  Div d = div();
  d.flex_shrink_0().w(px(6)).h(px(6)).rounded(3).bg(c);
  return d;
}

// Kinds without a case of their own take the worker color, so a new RoleKind would look like a
// worker until it gets a case.
Hsla role_color(RoleKind k, const theme::Palette& p) {
  switch (k) {
    case RoleKind::Subagent:
      return p.subagent;
    case RoleKind::Teammate:
      return p.team;
    case RoleKind::Coordinator:
      return p.coordinator;
    default:
      return p.worker;
  }
}

void stop_press(Div& d) {
  d.on_mouse_down(MouseButton::Left,
                  [](const MouseDownEvent&, EventContext& e) { e.stop_propagation(); });
}

}  // namespace

// Gives nothing without a graph or an active window, with the setting off, or when chart_of finds
// no delegation. A folded chart still returns its header.
std::optional<Div> render_agents_chart(const AgentsChartInput& in, App& app) {
  theme::Palette p = theme::app_palette(app);
  if (!in.graph || !in.active_window) return std::nullopt;
  auto rows = chart_of(*in.graph, *in.active_window);
  if (!rows || !in.enabled) return std::nullopt;
  const uint32_t id = in.pane;
  size_t working = 0;
  // Each test adds 0 or 1, and both state names count as working: one working and one running
  // agent give 2.
  for (const auto& r : *rows) working += r.node.state == "working" || r.node.state == "running";

  Div panel = div();
  panel.id(fmt::format("chart-{}", id))
      .absolute()
      .w(px(250))
      .max_h(px(320))
      .overflow_y_scroll()
      .rounded(8)
      .border(1)
      .border_color(p.border)
      .bg(p.panel.alpha(p.panel.a * 0.96f))
      .text_size(px(11))
      .flex_col();
  if (corner_top(in.corner))
    panel.top(px(8));
  else
    panel.bottom(px(8));
  if (corner_right(in.corner))
    panel.right(px(8));
  else
    panel.left(px(8));
  stop_press(panel);

  Div head = div();
  head.id(fmt::format("chart-head-{}", id))
      .flex_row()
      .items_center()
      .gap(rems(0.375f))
      .px_(rems(0.5f))
      .py(rems(0.25f))
      .cursor(Cursor::Pointer)
      .text_color(p.muted_text)
      .hover(StyleRefinement{.text_color = p.text})
      .child(div().w(px(10)).flex_shrink_0().child(text(in.folded ? "\u25b8" : "\u25be")))
      .child(div()
                 .id(fmt::format("chart-title-{}", id))
                 .flex_1()
                 .child(text(fmt::format("Agents · {}", rows->size()))));
  if (working > 0) {
    head.child(state_dot(p.accent));
    head.child(div().flex_shrink_0().child(text(fmt::format("{} working", working))));
  }
  Div move = div();
  move.id(fmt::format("chart-move-{}", id))
      .px_(rems(0.25f))
      .rounded(4)
      .text_color(p.faint_text)
      .hover(StyleRefinement{.background = p.hover, .text_color = p.text})
      .tooltip([tip = corner_tooltip(in.corner)](Window&, App& app) {
        return kit::tooltip_text(app, tip);
      })
      .child(text("\u271b"));
  stop_press(move);
  if (in.move_corner)
    move.on_click([f = in.move_corner](const ClickEvent&, EventContext& e) {
      // The button sits inside the header, so an unstopped click would go on to the header's
      // handler and toggle the fold as well.
      e.stop_propagation();
      f(e);
    });
  head.child(std::move(move));
  if (in.toggle_fold)
    head.on_click([f = in.toggle_fold](const ClickEvent&, EventContext& e) { f(e); });
  panel.child(std::move(head));
  // The header is already in the panel, so a folded chart skips only the rows.
  if (in.folded) return panel;

  Div list = div();
  list.flex_col().pb(rems(0.25f));
  for (size_t i = 0; i < rows->size(); ++i) {
    const ChartRow& r = (*rows)[i];
    bool current = in.current_id && *in.current_id == r.node.id;
    Div row = div();
    // The index keeps ids distinct within one chart, but it names a position: an agent's id
    // changes when rows above it come or go.
    row.id(fmt::format("chart-{}-{}", id, i))
        .flex_row()
        .items_center()
        .gap(rems(0.375f))
        .pl(px(chart_indent(r.depth)))
        .pr(rems(0.5f))
        .py(rems(0.125f))
        .cursor(Cursor::Pointer)
        .hover(StyleRefinement{.background = p.hover})
        .tooltip([tip = chart_row_tooltip(r.node)](Window&, App& app) {
          return kit::tooltip_text(app, tip);
        });
    if (current) row.bg(p.accent.alpha(0.16f));
    if (r.depth > 0) row.child(div().text_color(p.faint_text).child(text("\u2514")));
    row.child(state_dot(theme::agent_state_color(r.node.state, app)));
    if (!r.node.remoteMachineName.empty()) row.child(state_dot(p.accent.alpha(0.8f)));
    row.child(div()
                  .flex_1()
                  .min_w(px(0))
                  .truncate()
                  .whitespace_nowrap()
                  .text_color(current ? p.accent : p.text)
                  .child(text(chart_main_text(r.node))));
    if (const auto* lead = std::get_if<records::TeamLead>(&r.node.team))
      row.child(theme::workers_count_badge(fmt::format("chart-team-{}-{}", id, i), lead->members, 4,
                                           true, p));
    // The role can depend on whether the row's parent is listed too, so the whole list goes along.
    RoleText role = chart_role(r, *rows);
    row.child(div().flex_shrink_0().text_color(role_color(role.kind, p)).child(text(role.text)));
    stop_press(row);
    // The handler holds its own copy of the node, since the rows are local and gone by the time of
    // a click.
    if (in.open_agent)
      row.on_click(
          [f = in.open_agent, node = r.node](const ClickEvent&, EventContext& e) { f(node, e); });
    list.child(std::move(row));
  }
  panel.child(std::move(list));
  return panel;
}

}  // namespace desktop::status
