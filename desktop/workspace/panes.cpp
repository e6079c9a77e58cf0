// Session panes: finding or making the pane of a session, splitting a pane
// off beside the focused one, closing panes and moving the focus.
#include <algorithm>

#include "base/log.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/pane_flows.h"
#include "desktop/workspace/shell_proc.h"
#include "desktop/workspace/tab_host.h"
#include "desktop/workspace/tab_rules.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/window_share.h"
#include "desktop/workspace/window_strip.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/window_view_mode.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

bool shows(const TermPane& p, const SavedTarget& target, const std::string& session) {
  return !p.local_shell && p.target == target && p.session == session;
}

}  // namespace

void WindowTabs::open_session(TabsWindow& win, const SavedTarget& target,
                              const std::string& session, WorkspaceCx& cx) {
  auto find_in = [&](size_t i) -> std::optional<uint32_t> {
    const Tab& t = tabs_[i];
    for (const auto& p : t.panes)
      if (p.id == t.focused && shows(p, target, session)) return p.id;
    for (const auto& p : t.panes)
      if (shows(p, target, session)) return p.id;
    return std::nullopt;
  };
  std::vector<size_t> order;
  if (active_ && *active_ < tabs_.size()) order.push_back(*active_);
  for (size_t i = 0; i < tabs_.size(); ++i)
    if (!active_ || i != *active_) order.push_back(i);
  for (size_t i : order) {
    if (auto id = find_in(i)) {
      activate(win, i, cx);
      focus_pane(win, *id, cx);
      return;
    }
  }
  activate(win, add_pane_tab(win.new_session_pane(target, session, cx, {})), cx);
}

TermPane Workspace::new_session_pane(const SavedTarget& target, const std::string& session, Cx& cx,
                                     SessionIdentity identity) {
  TermPane pane;
  pane.id = tab_part.new_pane_id();
  pane.target = target;
  pane.session = session;
  pane.session_identity = std::move(identity);
  // This machine's list names the session already when it was picked from it.
  if (is_local(target))
    follow_session(session, pane.session_identity, window_poll.local_sessions());
  pane.client_name = pick_client_name(client_id, tab_list().client_names(target, session));
  pane.terminal = terminal::TerminalView::new_session_terminal(
      cx.app(), options.connector_for(target), session, pane.client_name, is_local(target),
      options.loop);
  uint32_t id = pane.id;
  bool here = is_local(target);
  pane.terminal_events = cx.subscribe<terminal::TerminalViewEvent>(
      pane.terminal, [id, here, target](Workspace& w, const terminal::TerminalViewEvent& e, Cx& c) {
        if (e.kind == terminal::TerminalViewEvent::Kind::ReviewGhostShells) {
          // The no-free-terminal panel's review: the pane's machine's ghost shells.
          WorkspaceTabHost host(w, c);
          w.view_tabs.open_view_tab(host, kinds::Ghosts{target});
          return;
        }
        if (e.kind == terminal::TerminalViewEvent::Kind::SessionConnected) {
          w.tab_part.send_window_pick(w, id, c);
          // Another machine's share makes the pane's view as it connects:
          // it is told the window's mode now.
          if (here) {
            w.window_poll.start_locale_check(w, c);
            w.view_modes.tell_local(w);
          } else {
            w.view_modes.tell(w);
          }
          return;
        }
        if (e.kind == terminal::TerminalViewEvent::Kind::PaneCloseClicked) {
          w.pane_part.close_mux_pane(w, id, e.pane, c);
          return;
        }
        if (e.kind == terminal::TerminalViewEvent::Kind::OpenLink) {
          // Another machine's files are not reached from here.
          if (here) w.pane_part.open_pane_folder_link(w, id, e.link, e.link_pane, c);
          return;
        }
        if (e.kind == terminal::TerminalViewEvent::Kind::PaneClicked) {
          // The pane clicked becomes tmux's active one, so that keys go
          // where the view shows them going.
          if (here && w.ui_mode && share_mux(w.share_part.state()))
            w.pane_part.run_local_mux(w, {"select-pane", "-t", e.pane}, c);
          return;
        }
        if (e.kind == terminal::TerminalViewEvent::Kind::NoFreePtyReached) {
          if (const TermPane* p = w.tab_list().pane(id))
            w.machine_answers.check_terminal_slots(w, *p, c);
          return;
        }
        if (e.kind == terminal::TerminalViewEvent::Kind::TitleChanged) {
          if (here) w.window_poll.take_layout_title(w, id, c);
          return;
        }
        if (e.kind == terminal::TerminalViewEvent::Kind::BorderDragged) {
          w.window_poll.refresh_pane_layout(w, c);
          w.window_poll.keep_pane_sizes(w, c);
          return;
        }
        if (e.kind != terminal::TerminalViewEvent::Kind::Bell) return;
        // A bell in a pane the user does not look at marks its tab.
        auto& tabs = w.tab_list().all();
        for (size_t i = 0; i < tabs.size(); ++i)
          for (auto& p : tabs[i].panes)
            if (p.id == id && w.tab_list().active() != i) {
              p.marked = true;
              c.notify();
            }
      });
  return pane;
}

void WindowTabs::split_pane(TabsWindow& win, bool column,
                            std::optional<std::pair<SavedTarget, std::string>> what,
                            WorkspaceCx& cx) {
  if (!what) what = focused_target();
  if (!what) return;
  Tab* t = active_term_tab();
  if (!t) {
    open_session(win, what->first, what->second, cx);
    return;
  }
  TermPane* focused = focused_pane();
  uint32_t beside = focused ? focused->id : 0;
  add_beside(win, win.new_session_pane(what->first, what->second, cx, {}), beside, column, false,
             cx);
}

void WindowTabs::add_beside(TabsWindow& win, TermPane pane, uint32_t beside, bool column,
                            bool before, WorkspaceCx& cx) {
  Tab* t = active_term_tab();
  if (!t) return;
  uint32_t id = pane.id;
  t->panes.push_back(std::move(pane));
  if (!insert_pane_beside(t->layout, beside, id, column, before))
    t->layout = PaneTree::split(column, {0.5f, 0.5f}, {std::move(t->layout), PaneTree::leaf(id)});
  focus_pane(win, id, cx);
  win.save_tabs();
  cx.notify();
}

void WindowTabs::close_active_tab_pane(TabsWindow& win, uint32_t id, WorkspaceCx& cx) {
  Tab* t = active_term_tab();
  if (!t) return;
  if (t->panes.size() < 2) {
    close(win, *active_, cx);
    return;
  }
  auto order = collect_leaf_ids(t->layout);
  remove_pane_from_layout(t->layout, id);
  std::erase_if(t->panes, [&](const TermPane& p) { return p.id == id; });
  if (t->focused == id) t->focused = focus_after_close(order, id).value_or(t->panes.front().id);
  focus_pane(win, t->focused, cx);
  win.save_tabs();
  cx.notify();
}

void WindowTabs::close_pane(TabsWindow& win, uint32_t id, WorkspaceCx& cx) {
  for (size_t i = 0; i < tabs_.size(); ++i) {
    Tab& t = tabs_[i];
    bool holds =
        std::any_of(t.panes.begin(), t.panes.end(), [&](const TermPane& p) { return p.id == id; });
    if (!holds) continue;
    if (active_ == i) {
      close_active_tab_pane(win, id, cx);
      return;
    }
    if (t.panes.size() < 2) {
      close(win, i, cx);
      return;
    }
    auto order = collect_leaf_ids(t.layout);
    remove_pane_from_layout(t.layout, id);
    std::erase_if(t.panes, [&](const TermPane& p) { return p.id == id; });
    if (t.focused == id) {
      auto other = std::find_if(order.begin(), order.end(), [&](uint32_t x) { return x != id; });
      t.focused = other != order.end() ? *other : t.panes.front().id;
    }
    win.save_tabs();
    cx.notify();
    return;
  }
}

void WindowTabs::cycle_pane(TabsWindow& win, int step, WorkspaceCx& cx) {
  Tab* t = active_term_tab();
  if (!t) return;
  if (auto next = cycled_pane(collect_leaf_ids(t->layout), t->focused, step))
    focus_pane(win, *next, cx);
}

void WindowTabs::focus_pane(TabsWindow& win, uint32_t id, WorkspaceCx& cx) {
  for (auto& t : tabs_)
    for (auto& p : t.panes)
      if (p.id == id) {
        bool changed = t.focused != id;
        t.focused = id;
        // A pane among several shows briefly where the keyboard went.
        if (t.panes.size() > 1 && active_ && &tabs_[*active_] == &t)
          flash(id, part_timer(cx, reach_, std::chrono::milliseconds(450),
                               [id](TabsWindow& back, WorkspaceCx& c) {
                                 if (back.tabs().end_flash(id)) c.notify();
                               }));
        if (ui::Window* w = win.live_window(cx.app()); w && !win.card_holds_keyboard(*w, cx.app()))
          w->focus(p.terminal.read(cx.app()).focus_handle());
        if (changed) win.save_tabs();
        cx.notify();
        return;
      }
}

void WindowTabs::take_clicked_pane(uint32_t id, WorkspaceCx& cx) {
  Tab* t = active_term_tab();
  if (!t || t->focused == id) return;
  if (std::none_of(t->panes.begin(), t->panes.end(), [&](const TermPane& p) { return p.id == id; }))
    return;
  t->focused = id;
  cx.notify();
}

void WindowTabs::equalize_views(TabsWindow& win, WorkspaceCx& cx) {
  if (Tab* t = active_term_tab()) equalize_split_sizes(t->layout);
  win.save_tabs();
  cx.notify();
}

void WindowTabs::drag_divider(TabsWindow& win, ui::Point p, bool left_pressed, WorkspaceCx& cx) {
  const auto& drag = win.window_strip().divider_drag();
  if (!drag) return;
  if (!left_pressed) {
    end_divider_drag(win, cx);
    return;
  }
  const ui::BoundsRecord* drawn = win.window_strip().drawn_split(split_key(drag->tab, drag->path));
  if (!drawn || drag->tab >= tabs_.size()) return;
  PaneSplit* s = split_at(tabs_[drag->tab].layout, drag->path);
  bool column = s ? s->column : true;
  const ui::Bounds& box = drawn->bounds;
  float total = column ? box.size.height : box.size.width;
  if (total <= 0) return;
  float delta = ((column ? p.y : p.x) - drag->start) / total;
  if (auto sizes = dragged_sizes(drag->start_sizes, drag->k, delta); sizes && s) s->sizes = *sizes;
  cx.notify();
}

void WindowTabs::end_divider_drag(TabsWindow& win, WorkspaceCx& cx) {
  if (!win.window_strip().end_divider_drag()) return;
  win.save_tabs();
  cx.notify();
}

void PaneFlows::new_session(PanesWindow& win, const SavedTarget& target, WorkspaceCx& cx) {
  // The names this window knows on that machine: another machine's as the
  // account's machine list last gave them, and those its panes and window
  // lists show, which the list (sent by that machine every 30 s) may not
  // hold yet.
  std::vector<std::string> known;
  if (is_local(target)) {
    for (const auto& s : win.poll().local_sessions()) known.push_back(s.name);
  } else {
    const auto& slug = std::get<RemoteTarget>(target).slug;
    for (const auto& m : win.account_state().machines())
      if (m.slug == slug)
        for (const auto& s : m.sessions) known.push_back(s.name);
    auto on_it = [&](const SavedTarget& t) {
      const auto* r = std::get_if<RemoteTarget>(&t);
      return r && r->slug == slug;
    };
    for (const auto& tab : win.tab_list().all())
      for (const auto& p : tab.panes)
        if (!p.local_shell && on_it(p.target)) known.push_back(p.session);
    for (const auto& s : win.poll().session_windows())
      if (on_it(s.target)) known.push_back(s.session);
  }
  std::string name = new_session_name(known);
  run_part_task(
      cx, reach_,
      [connector = win.options_connector(target), name]() -> boost::asio::awaitable<base::Status> {
        auto open = connector(false);
        auto c = co_await std::move(open);
        if (!c) co_return std::unexpected(c.error());
        auto op = core::create_session(std::move(*c), name);
        co_return co_await std::move(op);
      },
      [target, name](PanesWindow& back, std::optional<base::Status> v, WorkspaceCx& c) {
        if (!v) return;
        if (!*v) {
          back.account_state().set_note("could not create a session: " + v->error().text());
          base::log::warn("quorvel_terminal::workspace", "{}", *back.account_state().note());
          c.notify();
          return;
        }
        back.refresh_local_sessions(c);
        back.tabs().open_session(back, target, name, c);
      });
}

TermPane Workspace::new_local_shell_pane(std::optional<std::string> folder, Cx& cx) {
  TermPane pane;
  pane.id = tab_part.new_pane_id();
  pane.target = LocalTarget{};
  pane.local_shell = true;
  pane.terminal =
      terminal::TerminalView::new_local_shell_terminal(cx.app(), std::move(folder), options.shell);
  uint32_t id = pane.id;
  pane.terminal_events = cx.subscribe<terminal::TerminalViewEvent>(
      pane.terminal, [id](Workspace& w, const terminal::TerminalViewEvent& e, Cx& c) {
        // A shell that exits takes its pane with it.
        if (e.kind == terminal::TerminalViewEvent::Kind::ShellExited)
          w.tab_part.close_pane(w, id, c);
        if (e.kind == terminal::TerminalViewEvent::Kind::OpenLink)
          w.pane_part.open_local_shell_link(id, e.link, c);
      });
  return pane;
}

void PaneFlows::new_shell(PanesWindow& win, WorkspaceCx& cx) {
  // The focused local shell's folder, read from its process on the
  // network runtime; none starts the shell in the default folder.
  std::optional<ShellProcess> shell;
  if (TermPane* p = win.tab_list().focused_pane(); p && p->local_shell)
    shell = shell_process_of(*p, cx.app());
  run_part_task(
      cx, reach_,
      [shell]() -> boost::asio::awaitable<std::optional<std::string>> {
        if (!shell) co_return std::nullopt;
        co_return shell_folder_of(*shell);
      },
      [](PanesWindow& back, std::optional<std::optional<std::string>> folder, WorkspaceCx& c) {
        TermPane pane = back.new_local_shell_pane(folder ? std::move(*folder) : std::nullopt, c);
        uint32_t id = pane.id;
        WindowTabs& tabs = back.tabs();
        tabs.activate(back, tabs.add_pane_tab(std::move(pane)), c);
        tabs.focus_pane(back, id, c);
      });
}

}  // namespace desktop::workspace
