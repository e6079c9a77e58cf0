// The menu of a pane bar too narrow for its controls: the same actions as
// the bar's buttons, one row each, under the bar's "⋯" button. A row runs
// its action for that pane and closes the menu; a press outside closes it.
#include <fmt/format.h>

#include "desktop/chat/chat_view.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/element.h"
#include "desktop/ui/element_tree.h"
#include "desktop/ui/events.h"
#include "desktop/ui/geometry.h"
#include "desktop/ui/style.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/pane_bar_clicks.h"
#include "desktop/workspace/strip_view.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/window_strip.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

using namespace ui;

namespace {

// `id` names the row for the keyboard highlight and becomes part of its element id, so it must be
// unique within one menu. `what` is the click handed to `pane_bar_clicked`, the same value for
// mouse and keyboard.
struct MenuRow {
  std::string id;
  std::string label;
  BarClickKind what;
};

// The rows, in the bar's order, for what the bar would show (`ui_mode`:
// the window's; `graphs`: the pane's machine's sessions with a graph;
// `several`: the pane's tab has several).
std::vector<MenuRow> pane_menu_rows(const Workspace& w, const TermPane& pane, bool ui_mode,
                                    const records::GraphSessionsReply* graphs, bool several,
                                    ui::App& app) {
  // Drawing and key handling each build the rows here from the same inputs, so a row's index means
  // the same row in both. A condition added for one of them alone would make the keyboard run a
  // different row from the one lit.
  std::vector<MenuRow> rows;
  auto agents = session_agents(w, pane);
  auto send = [](const char* action) { return bar_click::Action{action, std::nullopt}; };
  if (!agents.empty())
    rows.push_back(
        {"chat", pane.chat ? "Show the terminal" : "Show the chat", bar_click::SwitchChat{}});
  // The agent whose chat is shown gets no row: with agents a and b and a shown, the only row added
  // is "agent-b".
  if (pane.chat && agents.size() > 1) {
    std::string shown = pane.chat->read(app).pane();
    for (const records::AgentPane* a : agents)
      if (a->id != shown)
        rows.push_back(
            {"agent-" + a->id, "Chat with " + chat_agent_label(*a), bar_click::ShowAgent{a->id}});
  }
  // Sends the same "zoom" action as the "zoom" row further down, since zoom is a toggle. The ids
  // differ so that the highlight can tell the two rows apart.
  if (ui_mode && pane.zoomed) rows.push_back({"unzoom", "Show all panes", send("zoom")});
  if (graphs) {
    std::optional<int64_t> current;
    for (const auto& win : pane.windows)
      if (win.active) {
        // The first active window's index goes with the click; with no active window `current`
        // stays empty and the graph is opened without one.
        current = win.index;
        break;
      }
    std::string label = "\u25c7 Agents";
    // The count is added only when this pane's session is listed. Otherwise the row still shows,
    // with the plain label.
    for (const auto& g : graphs->sessions)
      if (g.session == pane.session) label = fmt::format("\u25c7 Agents {}", g.nodes);
    rows.push_back({"graph", label, bar_click::OpenGraph{pane.target, pane.session, current}});
  }
  if (ui_mode) {
    rows.push_back({"split-right", "Split right (Ctrl+Shift+D)", send("split-right")});
    rows.push_back({"split-down", "Split down (Ctrl+Shift+E)", send("split-down")});
    rows.push_back({"zoom", "Zoom, and back (Ctrl+Shift+Z)", send("zoom")});
  }
  if (ui_mode) rows.push_back({"new-window", "New window (Ctrl+Shift+T)", send("new-window")});
  rows.push_back({"compose", "\u270e Compose", bar_click::Compose{}});
  rows.push_back({"view-right", "Open beside (Ctrl+Alt+\\)", bar_click::ViewBeside{}});
  if (several) rows.push_back({"close-view", "Close this view", bar_click::CloseView{}});
  return rows;
}

std::vector<std::string> row_ids(const std::vector<MenuRow>& rows) {
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  return ids;
}

}  // namespace

// Draws the menu for the strip's chosen pane, or answers none when no menu is open or that pane is
// not a share pane of the active tab.
std::optional<AnyElement> Workspace::StripDrawing::render_pane_menu(const Workspace& w,
                                                                    Window& window, Cx& cx) {
  if (!w.strip.pane_menu()) return std::nullopt;
  const Tab* tab = w.tab_list().active_term_tab();
  const TermPane* pane = nullptr;
  if (tab)
    for (const auto& x : tab->panes)
      if (x.id == *w.strip.pane_menu() && !x.local_shell) pane = &x;
  // The menu belongs to a bar in the menu fit; with the pane gone or its
  // bar wide again it is not shown.
  const PaneBarLayout* laid = pane ? &w.strip.pane_bar(pane->id) : nullptr;
  if (!laid || laid->bar_fit.fit != BarFit::Menu) return std::nullopt;
  theme::Palette p = theme::app_palette(cx.app());
  // The handlers run after this drawing is over, so they hold the weak handle and the pane's id,
  // not `pane`, which points into the tab's own list.
  auto weak = cx.weak_entity();
  uint32_t id = pane->id;
  const Bounds& at = laid->menu_bounds->bounds;
  float width = 240, room = window.viewport().width;
  // Lines the card's right edge up with the button's, then keeps 8 pixels free at both window
  // edges. In a window 800 wide, a button ending at 500 gives 260, and one ending at 798 gives 552
  // instead of 558. In a window too narrow for the card the left margin wins.
  float left = std::max(8.f, std::min(at.origin.x + at.size.width - width, room - 8 - width));
  Div card = pane_popup_card("pane-menu-list", left, at.origin.y + 26, width, p);
  card.track_scroll(w.strip.list_scroll());
  // A press elsewhere closes it; one on its own button is left to that
  // button's click, which closes it.
  card.on_mouse_down_out(
      [weak, button = laid->menu_bounds](const MouseDownEvent& e, EventContext& c) {
        if (button->bounds.contains(e.position)) return;
        weak.update(c.app, [](Workspace& self, Workspace::Cx& x) {
          self.strip.close_pane_menu();
          x.notify();
        });
      });
  auto rows = pane_menu_rows(w, *pane, w.ui_mode, w.window_poll.machine_graph_of(pane->target),
                             tab && tab->panes.size() > 1, cx.app());
  // Empty when no row is lit, and then the comparison in the loop matches no index.
  const std::optional<size_t> lit = w.strip.list_highlight_in(row_ids(rows));
  size_t i = 0;
  for (auto& row : rows) {
    Div item = div();
    // The keyboard's row.
    if (lit == i++) item.bg(p.hover).border(1).border_color(p.accent);
    card.child(
        item.id(fmt::format("pane-menu-{}-{}", row.id, id))
            .flex_row()
            .items_center()
            .h(px(28))
            .px_(px(8))
            .rounded(6)
            .text_size(rems(0.8125f))
            .text_color(p.text)
            .whitespace_nowrap()
            .cursor(Cursor::Pointer)
            .hover(StyleRefinement{.background = p.hover})
            .on_click([weak, id, what = std::move(row.what)](const ClickEvent&, EventContext& c) {
              weak.update(c.app, [&](Workspace& self, Workspace::Cx& x) {
                // The menu is closed before the action runs, so whatever the action opens or
                // changes finds it already gone. The key handler keeps the same order.
                self.strip.close_pane_menu();
                self.pane_bar_clicked({id, true, what}, x);
                x.notify();
              });
            })
            .child(text(row.label)));
  }
  return AnyElement(std::move(card));
}

// Answers false when no menu is open for a share pane of the active tab, which leaves the key to
// the caller. Otherwise the answer is that of `keyed_rows`.
bool Workspace::StripDrawing::pane_menu_key(Workspace& w, const ui::KeyDownEvent& e, Cx& cx) {
  const Tab* tab = w.tab_list().active_term_tab();
  const TermPane* pane = nullptr;
  if (tab && w.strip.pane_menu())
    for (const auto& x : tab->panes)
      if (x.id == *w.strip.pane_menu() && !x.local_shell) pane = &x;
  if (!pane) return false;
  auto rows = pane_menu_rows(w, *pane, w.ui_mode, w.window_poll.machine_graph_of(pane->target),
                             tab->panes.size() > 1, cx.app());
  // Labels and ids are both taken from `rows` in order, so the index that comes back picks the
  // right click.
  std::vector<std::string> labels;
  for (const auto& r : rows) labels.push_back(r.label);
  const uint32_t id = pane->id;
  return keyed_rows(
      w, labels, row_ids(rows), std::nullopt, e,
      [&](size_t i) {
        // This callback borrows the locals of this call, so it may run only while `keyed_rows` is
        // running.
        w.strip.close_pane_menu();
        w.pane_bar_clicked({id, true, rows[i].what}, cx);
      },
      cx);
}

}  // namespace desktop::workspace
