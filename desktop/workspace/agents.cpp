// Every machine's agents in the window: the agents' part's refreshes (the
// lists go to the part, window_agents.h, which keeps only a changed one),
// and what the part's lookups ask of the window.
#include <algorithm>

#include "desktop/core/local/local.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/graph/tab.h"
#include "desktop/settings/apply.h"
#include "desktop/sidebar/list_helpers.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/session_fold.h"
#include "desktop/workspace/tab_host.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/window_agents.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/window_sidebar.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

using sidebar::MachineTarget;
using Agents = std::vector<records::AgentPane>;

// Connects and asks one machine for its agents. A failed connection is returned as the error of
// the list, so the caller has a single failure to handle.
boost::asio::awaitable<base::Result<Agents>> agents_on(terminal::Connector connector) {
  auto open = connector(false);
  auto c = co_await std::move(open);
  if (!c) co_return std::unexpected(c.error());
  auto op = core::get_agents(std::move(*c));
  co_return co_await std::move(op);
}

}  // namespace

// Gives the agents' part two ways to find a session's windows: `stored` is what the last poll
// kept, and `listed` is what the sidebar has rows for, which depends on folding and on the focused
// pane.
const sidebar::AgentWorld& Workspace::agent_world() const {
  auto stored = [this](const MachineTarget& m, std::string_view session) {
    return window_poll.stored_windows(saved_target_of(m), session);
  };
  auto listed = [this](const MachineTarget& m,
                       std::string_view session) -> const std::vector<records::WindowInfo>* {
    SavedTarget t = saved_target_of(m);
    // A folded session shows no window rows, so there is no list to give, even if the poll has
    // one.
    if (is_session_folded(window_sidebar.folded_seen(), t, std::string(session))) return nullptr;
    auto focused = tab_list().focused_target();
    const TermPane* fp = tab_list().focused_pane();
    // The focused pane's own window list is preferred for its session. An empty one counts as not
    // known yet, and the poll's list is used instead. The pointer goes into the pane itself, so it
    // is good only while the pane keeps that list.
    if (focused && focused->first == t && focused->second == session && fp && !fp->windows.empty())
      return &fp->windows;
    return window_poll.stored_windows(t, session);
  };
  return agent_lists.world(*this, stored, listed);
}

void Workspace::agents_changed(Cx& cx) {
  WorkspaceTabHost host(*this, cx);
  view_tabs.push_graph_data(host);
}

// Without a share on this machine nothing is asked and the list stays as it was.
void WindowAgents::refresh_local(AgentsWindow& win, WorkspaceCx& cx) {
  const core::LocalShare* here = win.found_share();
  if (!here) return;
  // The client is made from the record before the task starts, so the task does not hold the
  // `here` pointer, which belongs to the window.
  core::ShareClient client = core::loopback_client(here->record);
  run_part_task(
      cx, reach_,
      [client]() -> boost::asio::awaitable<base::Result<Agents>> {
        auto op = core::get_agents(client);
        co_return co_await std::move(op);
      },
      [](AgentsWindow& back, std::optional<base::Result<Agents>> v, WorkspaceCx& c) {
        // An empty `v` means the task ended without an answer. An error is passed on to
        // `apply_local`, unlike in `refresh_machine`, where it is dropped.
        if (v) back.window_agents().apply_local(back, std::move(*v), c);
      });
}

void WindowAgents::refresh_machine(AgentsWindow& win, const MachineTarget& machine,
                                   WorkspaceCx& cx) {
  if (machine.local) {
    refresh_local(win, cx);
    return;
  }
  auto connector = win.machines().connector_of(saved_target_of(machine));
  // A machine that cannot be connected to now is left alone and keeps its last list.
  if (!connector) return;
  run_part_task(
      cx, reach_, [connector = *connector] { return agents_on(connector); },
      [machine](AgentsWindow& back, std::optional<base::Result<Agents>> v, WorkspaceCx& c) {
        // A failure keeps the machine's last list.
        if (v && *v) back.window_agents().apply(back, machine, std::move(**v), c);
      });
}

void WindowAgents::refresh_all(AgentsWindow& win, bool asked, WorkspaceCx& cx) {
  if (!asked) return;
  // A graph tab draws every machine's agents; else only the machines the
  // sidebar shows are asked (a pane's machine is asked with its tab,
  // refresh_tab_sessions).
  bool graph_shown = std::ranges::any_of(
      win.tab_list().all(), [](const Tab& t) { return content_as<graph::GraphTab>(t) != nullptr; });
  // Held in a local for the whole function, so the list of machines read from it stays valid
  // through the loop.
  KnownMachines known = win.machines();
  const auto& listed_all = known.account_machines();
  for (const auto& m : sidebar::reachable_account_machines(listed_all, known.this_slug())) {
    auto listed = std::ranges::find(listed_all, m.slug, &records::Machine::slug);
    // Skips a machine only when its record was found and the sidebar does not show it; one without
    // a record is asked anyway. With a graph tab open no machine is skipped.
    if (!graph_shown && listed != listed_all.end() && !win.sidebar_shows_machine(*listed, cx.app()))
      continue;
    refresh_machine(win, m, cx);
  }
}

void WindowAgents::running_redraw_tick(WorkspaceCx& cx) const {
  // The tick redraws only while a subagent runs, so a window with nothing running is not redrawn
  // for it.
  if (any_subagent_running()) cx.notify();
}

}  // namespace desktop::workspace
