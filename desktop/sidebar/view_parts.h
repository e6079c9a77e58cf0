// Pieces the sidebar's views share inside this library: the context of one
// build, a press that acts, the menu panel and its items, the window row
// and the agents under a session's windows (agents_view.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "desktop/sidebar/sidebar_model.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/element.h"

namespace desktop::sidebar::view {

using Actions = std::shared_ptr<SidebarActions>;

struct ViewCx {
  const SidebarModel& m;
  const Actions& a;
  const theme::Palette& p;
};

// A press that acts and goes no further (a button inside a row).
template <class F>
void on_press(ui::Div& d, const Actions& a, F f) {
  d.on_mouse_down(ui::MouseButton::Left,
                  [](const ui::MouseDownEvent&, ui::EventContext& c) { c.stop_propagation(); });
  d.on_click([a, f](const ui::ClickEvent&, ui::EventContext& c) {
    c.stop_propagation();
    f(*a, c);
  });
}

ui::AnyElement menu_panel(ViewCx& v, std::string id, ui::Point offset, std::vector<ui::Div> items);
ui::Div menu_item(ViewCx& v, std::string id, std::string label, ui::Hsla color);

// Where a window row is drawn: a plain row of its session, or a row of the
// agents tree at a depth (nested under its coordinator below the top).
struct RowPlace {
  bool tree = false;
  unsigned depth = 0;
  bool nested = false;
  bool has_children = false;
};
ui::Div window_row(ViewCx& v, const MachineTarget& machine, const std::string& session,
                   bool current_session, const WindowRowData& w, RowPlace place);

// The windows of an unfolded session: those that nest under another pane
// are left to its tree; an agent's window carries its role line and tree.
void session_windows(ViewCx& v, const MachineTarget& machine, const SessionRowData& s,
                     ui::Div& column);
// The session row's second line and badges.
void session_agent_parts(ViewCx& v, const MachineTarget& machine, const SessionRowData& s,
                         ui::Div& lines, ui::Div& row);
// The orphaned workers of a machine whose run has no coordinator.
void orphan_rows_of_machine(ViewCx& v, const MachineTarget& machine, ui::Div& body);
// Under a window row with an agent: its state dot cell, its orchestration
// lines, its question badge, and its menu's release and role items.
ui::Div state_cell(ViewCx& v, const records::AgentPane* agent, RowPlace place,
                   const std::string& id);
// `compact_badge`: the row's width budget turned the workers badge compact.
void orch_rows(ViewCx& v, const MachineTarget& machine, const std::string& session, int64_t window,
               RowPlace place, bool compact_badge, ui::Div& row);
void agent_menu_items(ViewCx& v, const WindowKey& key, std::vector<ui::Div>& items);
// The note at the top of the sidebar and the role field under it.
void sidebar_note(ViewCx& v, ui::Div& list);

}  // namespace desktop::sidebar::view
