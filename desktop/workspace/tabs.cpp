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
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

void WindowTabs::activate(TabsWindow& win, size_t index, WorkspaceCx& cx) {
  if (index >= tabs_.size()) return;
  active_ = index;
  win.window_strip().set_tab_list(false);
  note_activation(history_, tabs_[index].key);
  for (auto& p : tabs_[index].panes) p.marked = false;
  // A failed or waiting session of the shown tab starts over at once.
  for (auto& p : tabs_[index].panes) {
    const auto& session = p.terminal.read(cx.app()).session();
    if (!session) continue;
    auto st = terminal::session_status(session);
    if (st.kind == terminal::SessionStatus::Kind::Retrying ||
        st.kind == terminal::SessionStatus::Kind::Failed)
      terminal::push_session_input(*session.shared(), terminal::input::Restart{});
  }
  if (auto* pane = focused_pane())
    focus_pane(win, pane->id, cx);
  else if (tabs_[index].content) {
    if (auto h = tabs_[index].content->activation_focus(cx.app()))
      if (ui::Window* w = win.live_window(cx.app()); w && !win.card_holds_keyboard(*w, cx.app()))
        w->focus(*h);
  }
  win.refresh_tab_windows(cx);
  win.save_tabs();
  cx.notify();
}

void WindowTabs::move(TabsWindow& win, size_t from, size_t to, WorkspaceCx& cx) {
  if (from == to || from >= tabs_.size() || to >= tabs_.size()) return;
  Tab moved = std::move(tabs_[from]);
  tabs_.erase(tabs_.begin() + static_cast<ptrdiff_t>(from));
  tabs_.insert(tabs_.begin() + static_cast<ptrdiff_t>(to), std::move(moved));
  active_ = active_after_move(active_, from, to);
  win.save_tabs();
  cx.notify();
}

void WindowTabs::close(TabsWindow& win, size_t index, WorkspaceCx& cx) {
  if (index >= tabs_.size()) return;
  if (auto saved = saved_tab_of(tabs_[index])) remember_closed(closed_, std::move(*saved));
  if (tabs_[index].content) win.release_view_tab(tabs_[index].content, cx);
  TabKind key = tabs_[index].key;
  tabs_.erase(tabs_.begin() + static_cast<ptrdiff_t>(index));
  forget_key(history_, key);
  std::vector<TabKind> open_keys;
  for (const auto& t : tabs_) open_keys.push_back(t.key);
  auto outcome = active_after_close(active_, index, history_, open_keys);
  active_ = outcome.active;
  if (tabs_.empty()) {
    if (ui::Window* w = win.live_window(cx.app()); w && !win.card_holds_keyboard(*w, cx.app()))
      w->focus(win.root_focus());
  } else if (outcome.activate) {
    activate(win, *outcome.activate, cx);
  }
  win.save_tabs();
  cx.notify();
}

void WindowTabs::step(TabsWindow& win, int step, WorkspaceCx& cx) {
  if (tabs_.empty()) return;
  auto n = static_cast<int64_t>(tabs_.size());
  int64_t a = active_ ? static_cast<int64_t>(*active_) : 0;
  int64_t next = ((a + step) % n + n) % n;
  activate(win, static_cast<size_t>(next), cx);
}

void Workspace::release_view_tab(std::shared_ptr<ui::TabContent> content, Cx& cx) {
  if (auto web = std::dynamic_pointer_cast<vault::VaultWebTab>(std::move(content))) {
    WorkspaceTabHost host(*this, cx);
    view_tabs.release_vault_web(host, std::move(web));
  }
}

void Workspace::open_settings(Cx& cx) {
  const auto& tabs = tab_part.all();
  for (size_t i = 0; i < tabs.size(); ++i)
    if (std::holds_alternative<kinds::Settings>(*tabs[i].key)) {
      tab_part.activate(*this, i, cx);
      return;
    }
  if (show_in_other_window(kinds::Settings{}, cx)) return;
  WorkspaceTabHost host(*this, cx);
  view_tabs.add_view_tab(host, kinds::Settings{});
}

bool Workspace::show_in_other_window(const TabKind& kind, Cx& cx) {
  for (const auto& [handle, entity] : open_workspaces(cx.app())) {
    // A window being closed may keep its workspace a moment longer.
    if (handle == window_handle || !cx.app().window(handle)) continue;
    const auto& other = entity.read(cx.app()).tab_part.all();
    if (std::none_of(other.begin(), other.end(),
                     [&](const Tab& t) { return view_target_eq(t.key, kind); }))
      continue;
    // The other window is changed in an update of its own, after this one.
    cx.app().defer([entity, kind](ui::App& a) {
      entity.update(a, [&](Workspace& t, Cx& c) {
        if (ui::Window* w = t.live_window(a)) w->activate();
        const auto& tabs = t.tab_part.all();
        for (size_t i = 0; i < tabs.size(); ++i)
          if (view_target_eq(tabs[i].key, kind)) return t.tab_part.activate(t, i, c);
      });
    });
    return true;
  }
  return false;
}

}  // namespace desktop::workspace
