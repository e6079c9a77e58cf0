// The tab operations: activate, move, close and step through; a view tab
// let go, and Settings opened once.
#include <algorithm>

#include "desktop/terminal/view/terminal_view.h"
#include "desktop/ui/window.h"
#include "desktop/vault/tab.h"
#include "desktop/workspace/main_window.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/tab_host.h"
#include "desktop/workspace/tab_rules.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/window_strip.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

// Makes a tab the shown one with all that goes with it: history, marks, session restarts, keyboard
// focus and saving. Both close and step end up here. Activating the tab already shown runs it all
// again, which also restarts its failed sessions.
void WindowTabs::activate(TabsWindow& win, size_t index, WorkspaceCx& cx) {
  if (index >= tabs_.size()) return;
  active_ = index;
  win.window_strip().set_tab_list(false);
  note_activation(history_, tabs_[index].key);
  for (auto& p : tabs_[index].panes) p.marked = false;
  // A failed or waiting session of the shown tab starts over at once.
  for (auto& p : tabs_[index].panes) {
    const auto& session = p.terminal.read(cx.app()).session();
    // A pane may have no session; it is skipped, not treated as failed.
    if (!session) continue;
    auto st = terminal::session_status(session);
    if (st.kind == terminal::SessionStatus::Kind::Retrying ||
        st.kind == terminal::SessionStatus::Kind::Failed)
      terminal::push_session_input(*session.shared(), terminal::input::Restart{});
  }
  if (auto* pane = focused_pane())
    focus_pane(win, pane->id, cx);
  else if (tabs_[index].content) {
    // Focus moves only if the content names a place for it, the window is live and no card holds
    // the keyboard.
    if (auto h = tabs_[index].content->activation_focus(cx.app()))
      if (ui::Window* w = win.live_window(cx.app()); w && !win.card_holds_keyboard(*w, cx.app()))
        w->focus(*h);
  }
  win.refresh_tab_windows(cx);
  win.save_tabs();
  cx.notify();
}

// Here to is the tab's index in the finished order. The history stores keys, not indexes, so it
// needs no change.
void WindowTabs::move(TabsWindow& win, size_t from, size_t to, WorkspaceCx& cx) {
  if (from == to || from >= tabs_.size() || to >= tabs_.size()) return;
  Tab moved = std::move(tabs_[from]);
  tabs_.erase(tabs_.begin() + static_cast<ptrdiff_t>(from));
  // After the erase the list is one shorter, so the largest allowed to equals its size and inserts
  // at the end.
  tabs_.insert(tabs_.begin() + static_cast<ptrdiff_t>(to), std::move(moved));
  active_ = active_after_move(active_, from, to);
  win.save_tabs();
  cx.notify();
}

void WindowTabs::close(TabsWindow& win, size_t index, WorkspaceCx& cx) {
  if (index >= tabs_.size()) return;
  // Must come before the erase, as it reads the tab; tabs that yield no saved form are not
  // remembered.
  if (auto saved = saved_tab_of(tabs_[index])) remember_closed(closed_, std::move(*saved));
  // A closed tab's vault page saves before it goes.
  if (auto web = std::dynamic_pointer_cast<vault::VaultWebTab>(tabs_[index].content))
    win.in_view_tabs([&](ViewTabs& v, ViewTabsHost& h) { v.release_vault_web(h, std::move(web)); },
                     cx);
  // A copy, since the erase destroys the tab that holds the key.
  TabKind key = tabs_[index].key;
  tabs_.erase(tabs_.begin() + static_cast<ptrdiff_t>(index));
  // Has to precede active_after_close, which expects a history without the closed key.
  forget_key(history_, key);
  std::vector<TabKind> open_keys;
  for (const auto& t : tabs_) open_keys.push_back(t.key);
  auto outcome = active_after_close(active_, index, history_, open_keys);
  active_ = outcome.active;
  if (tabs_.empty()) {
    // With no tab left to take the keyboard, it goes to the window's root.
    if (ui::Window* w = win.live_window(cx.app()); w && !win.card_holds_keyboard(*w, cx.app()))
      w->focus(win.root_focus());
  } else if (outcome.activate) {
    // Runs only when the active tab itself closed; otherwise the shifted index set above is enough
    // and focus stays put.
    activate(win, *outcome.activate, cx);
  }
  win.save_tabs();
  cx.notify();
}

void WindowTabs::step(TabsWindow& win, int step, WorkspaceCx& cx) {
  if (tabs_.empty()) return;
  auto n = static_cast<int64_t>(tabs_.size());
  int64_t a = active_ ? static_cast<int64_t>(*active_) : 0;
  // C++ remainders keep the sign, hence the second step: with 3 tabs, -1 from tab 0 gives (-1 + 3)
  // % 3 = 2. No active tab counts as 0.
  int64_t next = ((a + step) % n + n) % n;
  activate(win, static_cast<size_t>(next), cx);
}

// Brings the tab's record of its focused pane in line with where the keyboard is. True means the
// record changed; saving and redrawing are left to the caller.
bool WindowTabs::follow_keyboard(const ui::Window& win, ui::App& app) {
  Tab* t = active_term_tab();
  if (!t) return false;
  for (const auto& pane : t->panes)
    if (pane.terminal.read(app).focus_handle().is_focused(win) && t->focused != pane.id) {
      t->focused = pane.id;
      return true;
    }
  return false;
}

}  // namespace desktop::workspace
