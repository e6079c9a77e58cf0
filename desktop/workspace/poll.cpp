// The window's poll and the pane actions: what the 3 s loop asks of the
// shares, and the requests the keys send (through the share, or through
// this machine's tmux on the share's socket). Tasks get copies of what they
// need; their answers come back as updates of the workspace.
#include <algorithm>
#include <cstdlib>

#include "base/log.h"
#include "desktop/core/local/home.h"
#include "desktop/core/local/local.h"
#include "desktop/core/local/mux.h"
#include "desktop/core/share/machine_calls.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/records/replies.h"
#include "desktop/status/status_bar.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/ui/window.h"
#include "desktop/vault/recent_vaults.h"
#include "desktop/workspace/mux_rows.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/share_layout.h"
#include "desktop/workspace/share_reads.h"
#include "desktop/workspace/tab_rules.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

using Windows = std::vector<records::WindowInfo>;

boost::asio::awaitable<base::Result<Windows>> windows_of(terminal::Connector connector,
                                                         std::string session,
                                                         std::optional<std::string> client) {
  auto open = connector(false);
  auto c = co_await std::move(open);
  if (!c) co_return std::unexpected(c.error());
  auto op = core::get_windows(std::move(*c), std::move(session), std::move(client));
  co_return co_await std::move(op);
}

}  // namespace

std::optional<core::MuxTarget> share_mux(const LocalShareState& s) {
  const auto* f = std::get_if<ShareFound>(&s);
  if (!f || f->share.version.muxSocket.empty()) return std::nullopt;
  const char* bin = std::getenv("QUORVEL_TMUX_BIN");
  return core::MuxTarget{bin && *bin ? bin : "tmux", f->share.version.muxSocket};
}

void Workspace::poll_tick(uint64_t n, bool window_active, Cx& cx) {
  // A window in the background asks nothing, but for the panes of its
  // active tab not yet drawn in the window's mode (a window that starts
  // without the focus, as under no window manager, starts in its mode).
  if (!window_active) {
    window_poll.forget_layouts_seen();
    if (Tab* t = active_term_tab())
      if (std::any_of(t->panes.begin(), t->panes.end(), [&](const TermPane& p) {
            const auto& v = p.terminal.read(cx.app());
            return !p.local_shell && (v.ui_mode() != ui_mode || (ui_mode && v.pane_rows().empty()));
          }))
        refresh_pane_layout(cx);
    return;
  }
  if (n % 10 == 5)
    if (Tab* t = active_term_tab())
      for (auto& p : t->panes) {
        const auto& session = p.terminal.read(cx.app()).session();
        if (session &&
            terminal::session_status(session).kind == terminal::SessionStatus::Kind::Failed)
          terminal::push_session_input(*session.shared(), terminal::input::Restart{});
      }
  if (vault_index.refresh(vault::machine_vault_dir())) cx.notify();
  refresh_stopped_share(cx);
  refresh_local_sessions(cx);
  refresh_local_agents(cx);
  ci_board_tick(cx);
  // Other machines' windows every other tick: half as often as this one's,
  // their agents with them.
  refresh_machine_sessions(n % 2 == 0, cx);
  refresh_all_machine_agents(n % 2 == 0, cx);
  const std::set<uint32_t> quiet = quiet_local_panes(n, cx);
  keep_pane_sizes(cx, quiet);
  if (n % 2 == 0) {
    window_poll.refresh_machine_graphs(*this, graph_machine_list(), cx);
    refresh_session_graphs(cx);
  }
  if (n % 20 == 1) {
    const auto* f = std::get_if<ShareFound>(&local_share);
    window_poll.refresh_usage(
        f ? std::optional(core::loopback_client(f->share.record)) : std::nullopt,
        account.label().has_value(), cx);
  }
  if (n % 10 == 1) {
    window_poll.refresh_metrics(*this, cx);
    machine_answers.check_looked_at(*this, cx);
  }
  if (n % 20 == 2) {
    check_machine_version(cx);
  } else if (n % 20 == 0) {
    // Versions are read again once a minute, so an upgraded qv is seen.
    machine_answers.mark_versions_stale();
    // Links are opened afresh now and then: a machine's address may move.
    forget_machine_links();
  }
  refresh_tab_windows(cx);
  refresh_pane_layout(cx, quiet);
  // Every 30 s, and every 6 s while the control plane is out of reach.
  if (n % 10 == 0 || (n % 2 == 0 && account.control_plane_offline())) account.refresh_machines(cx);
}

void Workspace::forget_machine_links() {
  std::lock_guard lock(machine_links->mu);
  machine_links->by_slug.clear();
}

std::optional<terminal::Connector> Workspace::connector_of(const SavedTarget& target) const {
  if (is_local(target)) {
    const auto* f = std::get_if<ShareFound>(&local_share);
    if (!f) return std::nullopt;
    return ready_connector(core::loopback_client(f->share.record));
  }
  return options.connector_for(target);
}

std::vector<SavedTarget> Workspace::graph_machine_list() const {
  std::vector<SavedTarget> out;
  if (std::holds_alternative<ShareFound>(local_share)) out.push_back(LocalTarget{});
  for (const auto& t : tabs)
    for (const auto& p : t.panes)
      if (!p.local_shell && !is_local(p.target) &&
          std::find(out.begin(), out.end(), p.target) == out.end())
        out.push_back(p.target);
  return out;
}

void Workspace::check_machine_version(Cx& cx) {
  // The window's machines, then the account's others that are up (their
  // rows' qv badges need their versions).
  std::vector<SavedTarget> targets = graph_machine_list();
  std::string slug = this_slug().value_or("");
  for (const auto& am : account.machines()) {
    if (!slug.empty() && am.slug == slug) continue;
    bool up = (am.status.state.empty() ? am.online : am.status.state == "online") &&
              am.status.tunnel != "down";
    SavedTarget t = RemoteTarget{am.slug, am.name};
    if (up && sidebar_shows_machine(am, cx.app()) &&
        std::find(targets.begin(), targets.end(), t) == targets.end())
      targets.push_back(t);
  }
  upgrades.refresh_newest(options.update_source.site, cx);
  for (const auto& target : targets) machine_answers.ask_version(*this, target, cx);
}

std::vector<SavedTarget> Workspace::looked_at_machines() const {
  std::vector<SavedTarget> targets;
  if (std::holds_alternative<ShareFound>(local_share)) targets.push_back(LocalTarget{});
  if (auto focused = focused_pane_target(); focused && !is_local(focused->first))
    targets.push_back(focused->first);
  return targets;
}

void Workspace::refresh_stopped_share(Cx& cx) {
  // A share started again from elsewhere (a terminal's `qv`) is taken up
  // as the window's own start takes one: nothing is started from here.
  if (!options.find_share || !std::holds_alternative<ShareStopped>(local_share) ||
      share_probe_running)
    return;
  share_probe_running = true;
  run_net_task(
      cx,
      []() -> boost::asio::awaitable<std::optional<core::LocalShare>> {
        auto op = core::probe_share();
        co_return co_await std::move(op);
      },
      [](Workspace& w, std::optional<std::optional<core::LocalShare>> v, Cx& c) {
        w.share_probe_running = false;
        if (!v || !*v || !std::holds_alternative<ShareStopped>(w.local_share)) return;
        w.qv_start_wait(base::Result<core::LocalShare>(std::move(**v)), c);
      });
}

void Workspace::reopen_sessions_back(Cx& cx) {
  for (auto& t : tabs)
    for (auto& p : t.panes) {
      if (p.local_shell || !is_local(p.target)) continue;
      const auto& session = p.terminal.read(cx.app()).session();
      if (!session) continue;
      bool ended = terminal::session_status(session).kind == terminal::SessionStatus::Kind::Ended;
      auto it = std::ranges::find(local_sessions, p.session, &records::SessionInfo::name);
      const records::SessionInfo* listed = it == local_sessions.end() ? nullptr : &*it;
      if (session_set_up_again(p.session_seen, ended, listed)) {
        // Opened again on the session that now has the name: its id is
        // learned afresh.
        p.session_identity = {};
        terminal::push_session_input(*session.shared(), terminal::input::Restart{});
      }
    }
}

void Workspace::follow_session_renames(Cx& cx) {
  bool renamed = false;
  for (auto& t : tabs)
    for (auto& p : t.panes) {
      if (p.local_shell || !is_local(p.target)) continue;
      auto now = follow_session(p.session, p.session_identity, local_sessions);
      if (!now) continue;
      base::log::info("quorvel_terminal::workspace", "session {} is now {}", p.session, *now);
      p.session = *now;
      p.terminal.update(cx.app(),
                        [&](terminal::TerminalView& v, auto&) { v.follow_session_rename(*now); });
      renamed = true;
    }
  if (!renamed) return;
  save_tabs();
  cx.notify();
}

void Workspace::refresh_local_sessions(Cx& cx) {
  const auto* f = std::get_if<ShareFound>(&local_share);
  if (!f) return;
  core::ShareClient client = core::loopback_client(f->share.record);
  run_net_task(
      cx,
      [client]() -> boost::asio::awaitable<base::Result<std::vector<records::SessionInfo>>> {
        auto op = core::get_sessions(client);
        co_return co_await std::move(op);
      },
      [](Workspace& w, std::optional<base::Result<std::vector<records::SessionInfo>>> v, Cx& c) {
        if (v && *v) {
          w.local_sessions = std::move(**v);
          w.follow_session_renames(c);
          w.reopen_sessions_back(c);
          return;
        }
        // The share may have gone: a record that no longer reads means so.
        if (!core::read_agent_record()) {
          w.local_share = ShareStopped{"qv stopped on this machine"};
          c.notify();
        }
      });
}

void Workspace::refresh_tab_windows(Cx& cx) {
  Tab* t = active_term_tab();
  if (!t) return;
  for (const auto& p : t->panes) {
    if (p.local_shell) continue;
    uint32_t id = p.id;
    run_net_task(
        cx,
        [connector = options.connector_for(p.target), session = p.session, client = p.client_name] {
          return windows_of(connector, session, client);
        },
        [id](Workspace& w, std::optional<base::Result<Windows>> v, Cx& c) {
          if (!v || !*v) return;
          for (auto& tab : w.tabs)
            for (auto& pane : tab.panes)
              if (pane.id == id) {
                if (pane.windows == **v) return;
                w.fetch_missing_avatars(**v, c);
                pane.windows = std::move(**v);
                c.notify();
                return;
              }
        });
  }
}

void Workspace::refresh_tab_sessions(Cx& cx) {
  Tab* t = active_term_tab();
  if (!t) return;
  refresh_tab_windows(cx);
  refresh_pane_layout(cx);
  std::vector<SavedTarget> asked;
  for (const auto& p : t->panes) {
    if (p.local_shell) continue;
    if (std::find(asked.begin(), asked.end(), p.target) != asked.end()) continue;
    asked.push_back(p.target);
    refresh_machine_agents(machine_target_of(p.target), cx);
    // This machine's version comes with its share.
    if (!is_local(p.target)) machine_answers.ask_version(*this, p.target, cx);
  }
}

void Workspace::send_pane_action(std::string action, std::optional<records::Json> arg, Cx& cx) {
  TermPane* p = focused_pane();
  if (!p || p->local_shell) return;
  if (auto ref = pane_ref(p->id)) send_pane_action_to(*ref, std::move(action), std::move(arg), cx);
}

std::set<uint32_t> Workspace::quiet_local_panes(uint64_t tick, Cx& cx) {
  std::set<uint32_t> quiet;
  Tab* t = active_term_tab();
  if (!t) return quiet;
  for (auto& p : t->panes) {
    if (p.local_shell || !is_local(p.target)) continue;
    const auto& session = p.terminal.read(cx.app()).session();
    if (!session) {
      p.tmux_seen.reset();
      continue;
    }
    TermPane::TmuxSeen now{session.shared()->outputs(), 0, 0, p.windows};
    {
      auto term = session.term()->lock();
      now.columns = static_cast<int>(term->columns());
      now.rows = static_cast<int>(term->screen_lines());
    }
    if (tick % 10 != 0 && p.tmux_seen && p.tmux_seen->outputs == now.outputs &&
        p.tmux_seen->columns == now.columns && p.tmux_seen->rows == now.rows &&
        p.tmux_seen->windows == now.windows)
      quiet.insert(p.id);
    p.tmux_seen = now;
  }
  return quiet;
}

void Workspace::refresh_pane_layout(Cx& cx, const std::set<uint32_t>& quiet) {
  Tab* t = active_term_tab();
  if (!t) return;
  if (!ui_mode) {
    // Out of UI mode the terminals draw no tmux panes of their own.
    for (auto& p : t->panes) {
      if (p.local_shell) continue;
      p.zoomed = false;
      show_pane_rows(p, {}, cx);
    }
    return;
  }
  auto mux = share_mux(local_share);
  for (const auto& p : t->panes) {
    if (p.local_shell) continue;
    if (!is_local(p.target)) {
      refresh_share_pane_layout(p, cx);
      continue;
    }
    if (!mux || quiet.contains(p.id)) continue;
    uint32_t id = p.id;
    std::string view = p.session + "__" + p.client_name;
    run_net_task(
        cx,
        [mux = *mux, view, generation = local_view_generation,
         mine =
             local_view_generation->load()]() -> boost::asio::awaitable<base::Result<std::string>> {
          auto keep = keep_view_ui_options(mux, view, generation, mine);
          co_await std::move(keep);
          auto op = core::run_mux_command(mux, {"list-panes", "-t", view, "-F", kPaneRowFormat});
          co_return co_await std::move(op);
        },
        [id](Workspace& w, std::optional<base::Result<std::string>> v, Cx& c) {
          if (!v) return;
          MuxRows rows;
          if (*v)
            rows = parse_pane_rows(**v);
          else
            base::log::debug("quorvel_terminal::workspace", "panes: {}", v->error().text());
          for (auto& tab : w.tabs)
            for (auto& pane : tab.panes)
              if (pane.id == id) {
                auto shown = shown_pane_rows(std::move(rows.rows), rows.zoomed);
                const auto& view = pane.terminal.read(c.app());
                // The same panes again: nothing to draw anew.
                if (pane.zoomed == rows.zoomed && view.ui_mode() == w.ui_mode &&
                    view.pane_rows() == shown)
                  return;
                pane.zoomed = rows.zoomed;
                w.show_pane_rows(pane, std::move(shown), c);
                c.notify();
                return;
              }
        });
  }
}

void Workspace::show_pane_rows(TermPane& pane, std::vector<terminal::PaneRow> rows, Cx& cx) {
  // The view learns the window's mode with each reading of its panes: in
  // UI mode a press or wheel turn in a pane opens that pane's history.
  pane.terminal.update(cx.app(), [&](terminal::TerminalView& tv, auto& tcx) {
    tv.set_terminal_ui_mode(ui_mode, tcx);
    if (tv.pane_rows() != rows) tv.set_terminal_pane_rows(std::move(rows), tcx);
  });
}

void Workspace::refresh_share_pane_layout(const TermPane& pane, Cx& cx) {
  std::optional<records::VersionReply> known = machine_answers.known_version(pane.target);
  uint32_t id = pane.id;
  run_net_task(
      cx,
      [connector = options.connector_for(pane.target), known, session = pane.session,
       client = pane.client_name] {
        return share_pane_layout_task(connector, known, session, client);
      },
      [id, target = pane.target](Workspace& w, std::optional<base::Result<ShareLayout>> v, Cx& c) {
        if (!v) return;
        if (!*v) {
          // The rows the view has stay; the next tick asks again.
          base::log::debug("quorvel_terminal::workspace", "panes: {}", v->error().text());
          return;
        }
        w.machine_answers.note_version(target, std::move((*v)->version));
        for (auto& tab : w.tabs)
          for (auto& p : tab.panes)
            if (p.id == id) {
              p.zoomed = (*v)->zoomed;
              w.show_pane_rows(p, shown_pane_rows(std::move((*v)->rows), p.zoomed), c);
              c.notify();
              return;
            }
      });
}

}  // namespace desktop::workspace
