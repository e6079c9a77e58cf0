// Every machine's agents in the window: their refresh (the lists go to
// the agents' part, window_agents.h, which keeps only a changed one), what
// the part's lookups ask of the window, and the sidebar's role edit of a
// window's worker (the field and the note are the sidebar part's).
#include <algorithm>

#include "desktop/core/share/share_calls.h"
#include "desktop/graph/tab.h"
#include "desktop/settings/apply.h"
#include "desktop/sidebar/list_helpers.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/session_fold.h"
#include "desktop/workspace/tab_host.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

using sidebar::MachineTarget;
using Agents = std::vector<records::AgentPane>;

boost::asio::awaitable<base::Result<Agents>> agents_on(terminal::Connector connector) {
  auto open = connector(false);
  auto c = co_await std::move(open);
  if (!c) co_return std::unexpected(c.error());
  auto op = core::get_agents(std::move(*c));
  co_return co_await std::move(op);
}

}  // namespace

std::optional<std::string> Workspace::this_slug() const {
  const auto* f = std::get_if<ShareFound>(&local_share);
  if (!f || f->share.version.slug.empty()) return std::nullopt;
  return f->share.version.slug;
}

const std::vector<records::WindowInfo>* Workspace::stored_windows(const MachineTarget& m,
                                                                  std::string_view session) const {
  SavedTarget t = saved_target_of(m);
  for (const auto& sw : window_poll.session_windows())
    if (sw.target == t && sw.session == session) return &sw.windows;
  return nullptr;
}

const std::vector<records::WindowInfo>* Workspace::listed_windows(const MachineTarget& m,
                                                                  std::string_view session) const {
  SavedTarget t = saved_target_of(m);
  if (is_session_folded(window_sidebar.folded_seen(), t, std::string(session))) return nullptr;
  auto focused = tab_part.focused_target();
  const TermPane* fp = const_cast<Workspace*>(this)->focused_pane();
  if (focused && focused->first == t && focused->second == session && fp && !fp->windows.empty())
    return &fp->windows;
  return stored_windows(m, session);
}

void Workspace::agents_changed(Cx& cx) {
  WorkspaceTabHost host(*this, cx);
  view_tabs.push_graph_data(host);
}

bool Workspace::roles_allowed(const MachineTarget& machine) const {
  if (machine.local) {
    const auto* f = std::get_if<ShareFound>(&local_share);
    return f && f->share.version.adoptBrief != 0;
  }
  const auto* version = machine_answers.last_version(saved_target_of(machine));
  return version && version->adoptBrief != 0;
}

void Workspace::refresh_local_agents(Cx& cx) {
  const auto* f = std::get_if<ShareFound>(&local_share);
  if (!f) return;
  core::ShareClient client = core::loopback_client(f->share.record);
  run_net_task(
      cx,
      [client]() -> boost::asio::awaitable<base::Result<Agents>> {
        auto op = core::get_agents(client);
        co_return co_await std::move(op);
      },
      [](Workspace& w, std::optional<base::Result<Agents>> v, Cx& c) {
        if (v) w.agent_lists.apply_local(w, std::move(*v), c);
      });
}

void Workspace::refresh_machine_agents(const MachineTarget& machine, Cx& cx) {
  if (machine.local) {
    refresh_local_agents(cx);
    return;
  }
  auto connector = connector_of(saved_target_of(machine));
  if (!connector) return;
  run_net_task(
      cx, [connector = *connector] { return agents_on(connector); },
      [machine](Workspace& w, std::optional<base::Result<Agents>> v, Cx& c) {
        // A failure keeps the machine's last list.
        if (v && *v) w.agent_lists.apply(w, machine, std::move(**v), c);
      });
}

void Workspace::refresh_all_machine_agents(bool asked, Cx& cx) {
  if (!asked) return;
  // A graph tab draws every machine's agents; else only the machines the
  // sidebar shows are asked (a pane's machine is asked with its tab,
  // refresh_tab_sessions).
  bool graph_shown = std::ranges::any_of(
      tab_part.all(), [](const Tab& t) { return content_as<graph::GraphTab>(t) != nullptr; });
  for (const auto& m : sidebar::reachable_account_machines(account.machines(), this_slug())) {
    auto listed = std::ranges::find(account.machines(), m.slug, &records::Machine::slug);
    if (!graph_shown && listed != account.machines().end() &&
        !window_sidebar.shows_machine(settings::settings(cx.app()), *listed))
      continue;
    refresh_machine_agents(m, cx);
  }
}

void Workspace::running_redraw_tick(Cx& cx) {
  if (agent_lists.any_subagent_running()) cx.notify();
}

void Workspace::begin_role_edit(const MachineTarget& machine, const std::string& session,
                                int64_t window, Cx& cx) {
  if (cards.rename()) cards.close_rename_card(*this, cx);
  const auto& world = agent_world();
  const records::AgentPane* a = sidebar::find_window_agent(world, machine, session, window);
  if (!a) return;
  sidebar::PaneAddress addr = sidebar::orch_pane_address(world, machine, *a);
  if (!roles_allowed(addr.machine)) return;
  side_flows.open_role_field(*this, addr.machine, addr.pane,
                             sidebar::session_agent_details(world, machine, a->id),
                             a->orch ? a->orch->about : std::string(), cx);
}

}  // namespace desktop::workspace
