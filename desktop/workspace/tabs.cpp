// The tab operations: activate, move, close, step through, and closing the
// window with the main-window role handed on.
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

void Workspace::activate_tab(size_t index, Cx& cx) {
  if (index >= tabs.size()) return;
  active = index;
  strip.set_tab_list(false);
  note_activation(tab_history, tabs[index].key);
  for (auto& p : tabs[index].panes) p.marked = false;
  // A failed or waiting session of the shown tab starts over at once.
  for (auto& p : tabs[index].panes) {
    const auto& session = p.terminal.read(cx.app()).session();
    if (!session) continue;
    auto st = terminal::session_status(session);
    if (st.kind == terminal::SessionStatus::Kind::Retrying ||
        st.kind == terminal::SessionStatus::Kind::Failed)
      terminal::push_session_input(*session.shared(), terminal::input::Restart{});
  }
  if (auto* pane = focused_pane())
    focus_pane(pane->id, cx);
  else if (tabs[index].content) {
    if (auto h = tabs[index].content->activation_focus(cx.app()))
      if (ui::Window* win = live_window(cx.app()); win && !card_holds_keyboard(*win, cx.app()))
        win->focus(*h);
  }
  refresh_tab_windows(cx);
  save_tabs();
  cx.notify();
}

void Workspace::move_tab(size_t from, size_t to, Cx& cx) {
  if (from == to || from >= tabs.size() || to >= tabs.size()) return;
  Tab moved = std::move(tabs[from]);
  tabs.erase(tabs.begin() + static_cast<ptrdiff_t>(from));
  tabs.insert(tabs.begin() + static_cast<ptrdiff_t>(to), std::move(moved));
  active = active_after_move(active, from, to);
  save_tabs();
  cx.notify();
}

void Workspace::close_tab(size_t index, Cx& cx) {
  if (index >= tabs.size()) return;
  if (auto saved = saved_tab_of(tabs[index])) remember_closed(closed_tabs, std::move(*saved));
  if (auto web = std::dynamic_pointer_cast<vault::VaultWebTab>(tabs[index].content)) {
    WorkspaceTabHost host(*this, cx);
    view_tabs.release_vault_web(host, std::move(web));
  }
  TabKind key = tabs[index].key;
  tabs.erase(tabs.begin() + static_cast<ptrdiff_t>(index));
  forget_key(tab_history, key);
  std::vector<TabKind> open_keys;
  for (const auto& t : tabs) open_keys.push_back(t.key);
  auto outcome = active_after_close(active, index, tab_history, open_keys);
  active = outcome.active;
  if (tabs.empty()) {
    if (ui::Window* win = live_window(cx.app()); win && !card_holds_keyboard(*win, cx.app()))
      win->focus(focus_handle);
  } else if (outcome.activate) {
    activate_tab(*outcome.activate, cx);
  }
  save_tabs();
  cx.notify();
}

void Workspace::open_settings(Cx& cx) {
  for (size_t i = 0; i < tabs.size(); ++i)
    if (std::holds_alternative<kinds::Settings>(*tabs[i].key)) {
      activate_tab(i, cx);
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
    const auto& other = entity.read(cx.app()).tabs;
    if (std::none_of(other.begin(), other.end(),
                     [&](const Tab& t) { return view_target_eq(t.key, kind); }))
      continue;
    // The other window is changed in an update of its own, after this one.
    cx.app().defer([entity, kind](ui::App& a) {
      entity.update(a, [&](Workspace& t, Cx& c) {
        if (ui::Window* w = t.live_window(a)) w->activate();
        for (size_t i = 0; i < t.tabs.size(); ++i)
          if (view_target_eq(t.tabs[i].key, kind)) return t.activate_tab(i, c);
      });
    });
    return true;
  }
  return false;
}

void Workspace::step_tab(int step, Cx& cx) {
  if (tabs.empty()) return;
  auto n = static_cast<int64_t>(tabs.size());
  int64_t a = active ? static_cast<int64_t>(*active) : 0;
  int64_t next = ((a + step) % n + n) % n;
  activate_tab(static_cast<size_t>(next), cx);
}

void Workspace::close_window(Cx& cx) {
  auto other = next_main_window(cx.app(), window_handle);
  if (!other) {
    if (active) close_tab(*active, cx);
    return;
  }
  if (!secondary) {
    save_placement_now();
    save_tabs();
    // The other window takes the role and writes its tabs at once.
    other->update(cx.app(), [](Workspace& o, Cx&) {
      o.secondary = false;
      o.saving_enabled = true;
      o.save_tabs();
    });
  }
  secondary = true;  // nothing more is written from here
  if (ui::Window* win = live_window(cx.app())) win->close();
}

void Workspace::reopen_tab(Cx& cx) {
  if (closed_tabs.empty()) return;
  SavedTabs saved;
  saved.tabs.push_back(std::move(closed_tabs.back()));
  saved.active = 0;
  closed_tabs.pop_back();
  check_saved_tabs(std::move(saved), cx,
                   [](Workspace& w, RestoreCheckResult r, SavedTabs s, Cx& c) {
                     w.finish_reopen_tab(std::move(r), std::move(s), c);
                   });
}

void Workspace::finish_reopen_tab(RestoreCheckResult result, SavedTabs saved, Cx& cx) {
  follow_saved_sessions(saved, result);
  SavedTabs left = prune_saved_tabs(std::move(saved), live_sessions(result));
  if (left.tabs.empty()) {
    cards.show_info("That tab's sessions have ended");
    cx.notify();
    return;
  }
  open_saved_tabs(std::move(left), cx);
  save_tabs();
  // The reopened tab's machines may hold snapshots that wait: offered as
  // at the start, one at a time.
  cards.queue_restore_prompts(*this, waiting_snapshots(std::move(result)), cx);
  cx.notify();
}

}  // namespace desktop::workspace
