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
#include "desktop/workspace/known_machines.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/mux_rows.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/qv_updates.h"
#include "desktop/workspace/share_layout.h"
#include "desktop/workspace/share_reads.h"
#include "desktop/workspace/tab_host.h"
#include "desktop/workspace/tab_rules.h"
#include "desktop/workspace/vault_index.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_agents.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/window_share.h"
#include "desktop/workspace/window_sidebar.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

std::optional<core::MuxTarget> share_mux(const core::LocalShare* here) {
  if (!here || here->version.muxSocket.empty()) return std::nullopt;
  const char* bin = std::getenv("QUORVEL_TMUX_BIN");
  return core::MuxTarget{bin && *bin ? bin : "tmux", here->version.muxSocket};
}

std::optional<core::MuxTarget> share_mux(const LocalShareState& s) {
  const auto* f = std::get_if<ShareFound>(&s);
  return share_mux(f ? &f->share : nullptr);
}

std::optional<core::MuxTarget> Workspace::local_mux() const {
  return share_mux(share_part.state());
}

void Workspace::poll_tick(uint64_t n, bool window_active, Cx& cx) {
  // A window in the background asks nothing, but for the panes of its
  // active tab not yet drawn in the window's mode (a window that starts
  // without the focus, as under no window manager, starts in its mode).
  if (!window_active) {
    window_poll.forget_layouts_seen();
    if (Tab* t = tab_list().active_term_tab())
      if (std::any_of(t->panes.begin(), t->panes.end(), [&](const TermPane& p) {
            const auto& v = p.terminal.read(cx.app());
            return !p.local_shell && (v.ui_mode() != ui_mode || (ui_mode && v.pane_rows().empty()));
          }))
        window_poll.refresh_pane_layout(*this, cx);
    return;
  }
  if (n % 10 == 5)
    if (Tab* t = tab_list().active_term_tab())
      for (auto& p : t->panes) {
        const auto& session = p.terminal.read(cx.app()).session();
        if (session &&
            terminal::session_status(session).kind == terminal::SessionStatus::Kind::Failed)
          terminal::push_session_input(*session.shared(), terminal::input::Restart{});
      }
  if (vault_index.refresh(vault::machine_vault_dir())) cx.notify();
  if (options.find_share) share_part.probe_stopped(*this, cx);
  window_poll.refresh_local_sessions(*this, cx);
  agent_lists.refresh_local(*this, cx);
  // The view tabs' part's steps: the CI board when due, and the agent
  // graphs of the active tab's sessions.
  WorkspaceTabHost host(*this, cx);
  view_tabs.ci_tick(host);
  // Other machines' windows every other tick: half as often as this one's,
  // their agents with them.
  window_poll.refresh_machine_sessions(*this, n % 2 == 0, cx);
  refresh_all_machine_agents(n % 2 == 0, cx);
  const std::set<uint32_t> quiet = window_poll.quiet_local_panes(*this, n, cx);
  window_poll.keep_pane_sizes(*this, cx, quiet);
  if (n % 2 == 0) {
    window_poll.refresh_machine_graphs(*this, WindowPoll::graph_machines(*this), cx);
    view_tabs.refresh_session_graphs(host);
  }
  if (n % 20 == 1) {
    const auto* f = std::get_if<ShareFound>(&share_part.state());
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
    machines().forget_links();
  }
  window_poll.refresh_tab_windows(*this, cx);
  window_poll.refresh_pane_layout(*this, cx, quiet);
  // Every 30 s, and every 6 s while the control plane is out of reach.
  if (n % 10 == 0 || (n % 2 == 0 && account.control_plane_offline())) account.refresh_machines(cx);
}

void Workspace::check_machine_version(Cx& cx) {
  // The window's machines, then the account's others that are up (their
  // rows' qv badges need their versions).
  std::vector<SavedTarget> targets = WindowPoll::graph_machines(*this);
  std::string slug = machines().this_slug().value_or("");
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

void Workspace::refresh_tab_sessions(Cx& cx) {
  Tab* t = tab_list().active_term_tab();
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

}  // namespace desktop::workspace
