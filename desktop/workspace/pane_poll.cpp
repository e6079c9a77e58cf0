// The poll's reads of the window's panes: the windows of the active tab's
// share panes, their tmux panes in UI mode (this machine's through its
// tmux, another machine's through its share), which of this machine's
// panes are quiet, and this machine's sessions, which panes follow across
// renames and open again once set up anew. The panes are the window's
// (`PollWindow`); each answer comes back to the part and is handed to the
// pane it was asked for, while that pane is still there.
#include <algorithm>

#include "base/log.h"
#include "desktop/core/local/home.h"
#include "desktop/core/local/local.h"
#include "desktop/core/local/mux.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/mux_rows.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/share_layout.h"
#include "desktop/workspace/share_reads.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/window_share.h"
#include "desktop/workspace/window_tabs.h"

namespace desktop::workspace {

namespace {

using Windows = std::vector<records::WindowInfo>;

constexpr const char* kPaneLog = "quorvel_terminal::workspace";

// The arguments are taken by value because the coroutine must own them across its suspensions. A
// failed connection comes back as the same kind of error as a failed read.
boost::asio::awaitable<base::Result<Windows>> read_pane_windows(terminal::Connector connector,
                                                                std::string session,
                                                                std::optional<std::string> client) {
  auto open = connector(false);
  auto c = co_await std::move(open);
  if (!c) co_return std::unexpected(c.error());
  auto op = core::get_windows(std::move(*c), std::move(session), std::move(client));
  co_return co_await std::move(op);
}

// The pane of that id in any of the window's tabs, while it is there.
TermPane* polled_pane(PollWindow& window, uint32_t id) {
  // The pointer holds only until tabs or panes are added or removed. That is why the answers below
  // capture a pane's id and look it up again, and do nothing on null.
  for (auto& tab : window.tab_list().all())
    for (auto& pane : tab.panes)
      if (pane.id == id) return &pane;
  return nullptr;
}

}  // namespace

// Asks this machine's share for its sessions, and does nothing while no share is found. A good
// answer goes on to `keep_local_sessions`.
void WindowPoll::refresh_local_sessions(PollWindow& window, WorkspaceCx& cx) {
  const core::LocalShare* found = window.found_share();
  if (!found) return;
  core::ShareClient client = core::loopback_client(found->record);
  run_part_task(
      cx, reach_,
      [client]() -> boost::asio::awaitable<base::Result<std::vector<records::SessionInfo>>> {
        auto op = core::get_sessions(client);
        co_return co_await std::move(op);
      },
      [](PollWindow& win, std::optional<base::Result<std::vector<records::SessionInfo>>> v,
         WorkspaceCx& c) {
        // An empty list is still a good answer and replaces the one kept before; only a missing or
        // failed result goes past this.
        if (v && *v) {
          win.poll().keep_local_sessions(win, std::move(**v), c);
          return;
        }
        // The share may have gone: a record that no longer reads means so.
        if (!core::read_agent_record()) {
          // The share counts as stopped only when the read failed and its record no longer reads.
          // A failed read with the record still there changes nothing, and the last known sessions
          // stay.
          win.this_share().stop("qv stopped on this machine");
          c.notify();
        }
      });
}

void WindowPoll::keep_local_sessions(PollWindow& window, std::vector<records::SessionInfo> sessions,
                                     WorkspaceCx& cx) {
  // The list is stored first because both steps below read it. Renames go before reopening because
  // reopening looks sessions up by the pane's name: a pane still called "a" after its session
  // became "b" would be matched to nothing, or to a new session named "a".
  local_sessions_ = std::move(sessions);
  follow_session_renames(window, cx);
  reopen_sessions_back(window, cx);
}

void WindowPoll::follow_session_renames(PollWindow& window, WorkspaceCx& cx) {
  bool renamed = false;
  for (auto& t : window.tab_list().all())
    for (auto& p : t.panes) {
      if (p.local_shell || !is_local(p.target)) continue;
      auto now = follow_session(p.session, p.session_identity, local_sessions_);
      // Matched by name and identity together against the fresh list; no answer means the pane
      // keeps its name.
      if (!now) continue;
      base::log::info(kPaneLog, "session {} is now {}", p.session, *now);
      p.session = *now;
      // The view keeps the session's name too, so it is told along with the pane.
      p.terminal.update(cx.app(),
                        [&](terminal::TerminalView& v, auto&) { v.follow_session_rename(*now); });
      renamed = true;
    }
  if (!renamed) return;
  // The tabs are saved once after the whole pass, and only when a name changed, so an ordinary
  // poll writes nothing.
  window.save_tabs();
  cx.notify();
}

void WindowPoll::reopen_sessions_back(PollWindow& window, WorkspaceCx& cx) {
  for (auto& t : window.tab_list().all())
    for (auto& p : t.panes) {
      if (p.local_shell || !is_local(p.target)) continue;
      const auto& session = p.terminal.read(cx.app()).session();
      if (!session) continue;
      bool ended = terminal::session_status(session).kind == terminal::SessionStatus::Kind::Ended;
      auto it = std::ranges::find(local_sessions_, p.session, &records::SessionInfo::name);
      // Null when no session has the pane's name. It points into `local_sessions_`, so it must not
      // be kept past a new list.
      const records::SessionInfo* listed = it == local_sessions_.end() ? nullptr : &*it;
      if (session_set_up_again(p.session_seen, ended, listed)) {
        // Opened again on the session that now has the name: its id is
        // learned afresh.
        p.session_identity = {};
        terminal::push_session_input(*session.shared(), terminal::input::Restart{});
      }
    }
}

// Starts one read for each share pane of the active tab, so a slow machine holds up only its own
// panes. Tabs in the background are not read.
void WindowPoll::refresh_tab_windows(PollWindow& window, WorkspaceCx& cx) {
  Tab* t = window.tab_list().active_term_tab();
  if (!t) return;
  for (const auto& p : t->panes) {
    if (p.local_shell) continue;
    uint32_t id = p.id;
    run_part_task(
        cx, reach_,
        [connector = window.options_connector(p.target), session = p.session,
         client = p.client_name] { return read_pane_windows(connector, session, client); },
        [id](PollWindow& win, std::optional<base::Result<Windows>> v, WorkspaceCx& c) {
          // A failed read leaves the windows shown before in place.
          if (!v || !*v) return;
          TermPane* pane = polled_pane(win, id);
          if (!pane || pane->windows == **v) return;
          // Must come before the move on the next line, which empties the list it reads.
          win.fetch_missing_avatars(**v, c);
          pane->windows = std::move(**v);
          c.notify();
        });
  }
}

void WindowPoll::read_tab_again(PollWindow& window, WorkspaceCx& cx) {
  refresh_tab_windows(window, cx);
  refresh_pane_layout(window, cx);
  keep_pane_sizes(window, cx);
}

// Lists each machine once, this one first. With a share found here and panes on A, B and A again,
// the answer is this machine, A, B. A local pane does not add this machine by itself; only a found
// share does.
std::vector<SavedTarget> WindowPoll::graph_machines(PollWindow& window) {
  std::vector<SavedTarget> out;
  if (window.found_share()) out.push_back(LocalTarget{});
  for (const auto& t : window.tab_list().all())
    for (const auto& p : t.panes)
      if (!p.local_shell && !is_local(p.target) &&
          std::find(out.begin(), out.end(), p.target) == out.end())
        out.push_back(p.target);
  return out;
}

// Finds the panes whose tmux layout need not be read this tick: nothing was output and neither
// size nor windows changed since the last look. Every tenth tick no pane is quiet, so a change
// that left no trace here is still picked up. At tick 20 the set is empty, and tick 21 compares
// with what tick 20 saw.
std::set<uint32_t> WindowPoll::quiet_local_panes(PollWindow& window, uint64_t tick,
                                                 WorkspaceCx& cx) {
  std::set<uint32_t> quiet;
  Tab* t = window.tab_list().active_term_tab();
  if (!t) return quiet;
  for (auto& p : t->panes) {
    if (p.local_shell || !is_local(p.target)) continue;
    const auto& session = p.terminal.read(cx.app()).session();
    if (!session) {
      // Forgetting the last look means the first tick with a new session finds nothing to compare
      // with and reads the panes.
      p.tmux_seen.reset();
      continue;
    }
    TermPane::TmuxSeen now{session.shared()->outputs(), 0, 0, p.windows};
    {
      // The scope releases the terminal's lock before the comparison, so it is held just for the
      // two sizes.
      auto term = session.term()->lock();
      now.columns = static_cast<int>(term->columns());
      now.rows = static_cast<int>(term->screen_lines());
    }
    if (tick % 10 != 0 && p.tmux_seen && p.tmux_seen->outputs == now.outputs &&
        p.tmux_seen->columns == now.columns && p.tmux_seen->rows == now.rows &&
        p.tmux_seen->windows == now.windows)
      quiet.insert(p.id);
    // Noted on every look, the tenth ticks included, so the next comparison covers one step only.
    p.tmux_seen = now;
  }
  return quiet;
}

// Takes the tmux panes from a layout carried in the terminal's title, with no tmux command run. A
// title that does not parse as a layout is ignored and the shown panes stay.
void WindowPoll::take_layout_title(PollWindow& window, uint32_t id, WorkspaceCx& cx) {
  if (!window.in_ui_mode()) return;
  TermPane* pane = polled_pane(window, id);
  if (!pane || pane->local_shell) return;
  const auto& session = pane->terminal.read(cx.app()).session();
  if (!session) return;
  std::optional<MuxRows> rows = parse_layout_title(terminal::terminal_title(session));
  if (!rows) return;
  auto shown = shown_pane_rows(std::move(rows->rows), rows->zoomed);
  // The same title can arrive again, so an unchanged layout stops here without a redraw.
  if (pane->zoomed == rows->zoomed && pane->terminal.read(cx.app()).pane_rows() == shown) return;
  pane->zoomed = rows->zoomed;
  show_pane_rows(window, *pane, std::move(shown), cx);
  cx.notify();
}

// Reads the tmux panes of the active tab's share panes. Only this machine's panes can be skipped
// as quiet or for want of a tmux to ask; another machine's are asked through its share each time.
void WindowPoll::refresh_pane_layout(PollWindow& window, WorkspaceCx& cx,
                                     const std::set<uint32_t>& quiet) {
  Tab* t = window.tab_list().active_term_tab();
  if (!t) return;
  if (!window.in_ui_mode()) {
    // Out of UI mode the terminals draw no tmux panes of their own.
    for (auto& p : t->panes) {
      if (p.local_shell) continue;
      p.zoomed = false;
      show_pane_rows(window, p, {}, cx);
    }
    return;
  }
  auto mux = share_mux(window.found_share());
  for (const auto& p : t->panes) {
    if (p.local_shell) continue;
    if (!is_local(p.target)) {
      refresh_share_pane_layout(window, p, cx);
      continue;
    }
    if (!mux || quiet.contains(p.id)) continue;
    uint32_t id = p.id;
    // The pane's own tmux view, not the session itself: session "work" with client "c1" gives
    // "work__c1".
    std::string view = p.session + "__" + p.client_name;
    // The live counter is passed along with `mine`, its value when this read was set up, so a
    // change made in between can be noticed.
    ViewGeneration generation = window.view_generation();
    run_part_task(
        cx, reach_,
        [mux = *mux, view, generation,
         mine = generation->load()]() -> boost::asio::awaitable<base::Result<std::string>> {
          auto op = keep_view_ui_options_then(mux, view, generation, mine,
                                              {"list-panes", "-t", view, "-F", kPaneRowFormat});
          co_return co_await std::move(op);
        },
        [id](PollWindow& win, std::optional<base::Result<std::string>> v, WorkspaceCx& c) {
          if (!v) return;
          // A failed command goes on with this default reading, so the rows shown before are
          // replaced. The path through another machine's share keeps them instead.
          MuxRows rows;
          if (*v)
            rows = parse_pane_rows(**v);
          else
            base::log::debug(kPaneLog, "panes: {}", v->error().text());
          TermPane* pane = polled_pane(win, id);
          if (!pane) return;
          auto shown = shown_pane_rows(std::move(rows.rows), rows.zoomed);
          // The mode is compared as well as the rows, because the view learns it only through
          // `show_pane_rows`. After a switch of mode with the same panes, stopping on equal rows
          // would leave the view in the old mode.
          const auto& view = pane->terminal.read(c.app());
          // The same panes again: nothing to draw anew.
          if (pane->zoomed == rows.zoomed && view.ui_mode() == win.in_ui_mode() &&
              view.pane_rows() == shown)
            return;
          pane->zoomed = rows.zoomed;
          win.poll().show_pane_rows(win, *pane, std::move(shown), c);
          c.notify();
        });
  }
}

void WindowPoll::show_pane_rows(const PollWindow& window, TermPane& pane,
                                std::vector<terminal::PaneRow> rows, WorkspaceCx& cx) {
  // The view learns the window's mode with each reading of its panes: in
  // UI mode a press or wheel turn in a pane opens that pane's history.
  pane.terminal.update(cx.app(), [&](terminal::TerminalView& tv, auto& tcx) {
    // Set even when the rows are unchanged, and before them, so the rows arrive in a view that
    // already has the right mode.
    tv.set_terminal_ui_mode(window.in_ui_mode(), tcx);
    if (tv.pane_rows() != rows) tv.set_terminal_pane_rows(std::move(rows), tcx);
  });
}

void WindowPoll::refresh_share_pane_layout(PollWindow& window, const TermPane& pane,
                                           WorkspaceCx& cx) {
  // The version last noted for the machine goes with the request, and the answer's version is
  // noted below for the next one.
  std::optional<records::VersionReply> known = window.machine_states().known_version(pane.target);
  uint32_t id = pane.id;
  run_part_task(
      cx, reach_,
      [connector = window.options_connector(pane.target), known, session = pane.session,
       client = pane.client_name] {
        return share_pane_layout_task(connector, known, session, client);
      },
      [id, target = pane.target](PollWindow& win, std::optional<base::Result<ShareLayout>> v,
                                 WorkspaceCx& c) {
        if (!v) return;
        if (!*v) {
          // The rows the view has stay; the next tick asks again.
          base::log::debug(kPaneLog, "panes: {}", v->error().text());
          return;
        }
        // Noted before the pane is looked up: the version belongs to the machine and is worth
        // keeping when the pane has closed meanwhile.
        win.machine_states().note_version(target, std::move((*v)->version));
        TermPane* p = polled_pane(win, id);
        if (!p) return;
        p->zoomed = (*v)->zoomed;
        win.poll().show_pane_rows(win, *p, shown_pane_rows(std::move((*v)->rows), p->zoomed), c);
        c.notify();
      });
}

}  // namespace desktop::workspace
