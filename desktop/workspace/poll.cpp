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
#include "desktop/settings/apply.h"
#include "desktop/status/status_bar.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/ui/window.h"
#include "desktop/vault/recent_vaults.h"
#include "desktop/workspace/mux_rows.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/share_layout.h"
#include "desktop/workspace/share_reads.h"
#include "desktop/workspace/tab_host.h"
#include "desktop/workspace/tab_rules.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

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
    if (Tab* t = tab_part.active_term_tab())
      if (std::any_of(t->panes.begin(), t->panes.end(), [&](const TermPane& p) {
            const auto& v = p.terminal.read(cx.app());
            return !p.local_shell && (v.ui_mode() != ui_mode || (ui_mode && v.pane_rows().empty()));
          }))
        window_poll.refresh_pane_layout(*this, cx);
    return;
  }
  if (n % 10 == 5)
    if (Tab* t = tab_part.active_term_tab())
      for (auto& p : t->panes) {
        const auto& session = p.terminal.read(cx.app()).session();
        if (session &&
            terminal::session_status(session).kind == terminal::SessionStatus::Kind::Failed)
          terminal::push_session_input(*session.shared(), terminal::input::Restart{});
      }
  if (vault_index.refresh(vault::machine_vault_dir())) cx.notify();
  refresh_stopped_share(cx);
  window_poll.refresh_local_sessions(*this, cx);
  refresh_local_agents(cx);
  // The view tabs' part's steps: the CI board when due, and the agent
  // graphs of the active tab's sessions.
  WorkspaceTabHost host(*this, cx);
  view_tabs.ci_tick(host);
  // Other machines' windows every other tick: half as often as this one's,
  // their agents with them.
  refresh_machine_sessions(n % 2 == 0, cx);
  refresh_all_machine_agents(n % 2 == 0, cx);
  const std::set<uint32_t> quiet = window_poll.quiet_local_panes(*this, n, cx);
  window_poll.keep_pane_sizes(*this, cx, quiet);
  if (n % 2 == 0) {
    window_poll.refresh_machine_graphs(*this, WindowPoll::graph_machines(*this), cx);
    view_tabs.refresh_session_graphs(host);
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
  window_poll.refresh_tab_windows(*this, cx);
  window_poll.refresh_pane_layout(*this, cx, quiet);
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

void Workspace::check_machine_version(Cx& cx) {
  // The window's machines, then the account's others that are up (their
  // rows' qv badges need their versions).
  std::vector<SavedTarget> targets = WindowPoll::graph_machines(*this);
  std::string slug = this_slug().value_or("");
  for (const auto& am : account.machines()) {
    if (!slug.empty() && am.slug == slug) continue;
    bool up = (am.status.state.empty() ? am.online : am.status.state == "online") &&
              am.status.tunnel != "down";
    SavedTarget t = RemoteTarget{am.slug, am.name};
    if (up && window_sidebar.shows_machine(settings::settings(cx.app()), am) &&
        std::find(targets.begin(), targets.end(), t) == targets.end())
      targets.push_back(t);
  }
  upgrades.refresh_newest(options.update_source.site, cx);
  for (const auto& target : targets) machine_answers.ask_version(*this, target, cx);
}

std::vector<SavedTarget> Workspace::looked_at_machines() const {
  std::vector<SavedTarget> targets;
  if (std::holds_alternative<ShareFound>(local_share)) targets.push_back(LocalTarget{});
  if (auto focused = tab_part.focused_target(); focused && !is_local(focused->first))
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

void Workspace::refresh_tab_sessions(Cx& cx) {
  Tab* t = tab_part.active_term_tab();
  if (!t) return;
  window_poll.refresh_tab_windows(*this, cx);
  window_poll.refresh_pane_layout(*this, cx);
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
  if (auto ref = tab_part.pane_ref(p->id))
    send_pane_action_to(*ref, std::move(action), std::move(arg), cx);
}

}  // namespace desktop::workspace
