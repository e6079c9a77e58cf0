// The tabs' part going to a session's window: the pane that shows the
// session, else a new pane on it (in a tab of its own or beside another
// pane), which selects the window once its terminal connects.
#include <algorithm>

#include "desktop/workspace/window_pick.h"
#include "desktop/workspace/window_strip.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

void WindowTabs::goto_session_window(TabsWindow& win, const SavedTarget& target,
                                     const std::string& session, int64_t window, WorkspaceCx& cx,
                                     std::optional<std::string> mux_pane) {
  open_session(win, target, session, cx);
  TermPane* p = focused_pane();
  if (p && !p->local_shell && p->target == target && p->session == session)
    pick_pane_window(win, p->id, window, cx, std::move(mux_pane));
}

void WindowTabs::open_view_beside(TabsWindow& win, uint32_t pane, const SavedTarget& target,
                                  const std::string& session, std::optional<int64_t> window,
                                  sidebar::DropSide side, WorkspaceCx& cx,
                                  std::optional<std::string> mux_pane) {
  Tab* t = active_term_tab();
  if (!t || std::ranges::none_of(t->panes, [&](const TermPane& p) { return p.id == pane; })) return;
  TermPane fresh = win.new_session_pane(target, session, cx, {});
  if (window) fresh.pending_window = WindowPick{*window, std::nullopt, std::move(mux_pane)};
  bool column = side == sidebar::DropSide::Top || side == sidebar::DropSide::Bottom;
  bool before = side == sidebar::DropSide::Left || side == sidebar::DropSide::Top;
  add_beside(win, std::move(fresh), pane, column, before, cx);
}

void WindowTabs::split_session_right(TabsWindow& win, const SavedTarget& target,
                                     const std::string& session, std::optional<int64_t> window,
                                     WorkspaceCx& cx, std::optional<std::string> mux_pane) {
  TermPane* f = focused_pane();
  if (!f) {
    if (window)
      goto_session_window(win, target, session, *window, cx, std::move(mux_pane));
    else
      open_session(win, target, session, cx);
    return;
  }
  open_view_beside(win, f->id, target, session, window, sidebar::DropSide::Right, cx,
                   std::move(mux_pane));
}

void WindowTabs::pick_listed_window(TabsWindow& win, uint32_t pane, int64_t index,
                                    WorkspaceCx& cx) {
  win.window_strip().close_window_list();
  take_clicked_pane(pane, cx);
  // The pane clicked is the focused one now, unless its tab is not shown.
  TermPane* f = focused_pane();
  if (f && !f->local_shell)
    if (auto ref = pane_ref(f->id)) win.goto_window(*ref, index, cx);
  cx.notify();
}

}  // namespace desktop::workspace
