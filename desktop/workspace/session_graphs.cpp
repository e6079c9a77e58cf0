// The view tabs' status pieces: the agent graphs of the active tab's
// sessions, and the agents chart drawn over a terminal pane from them.
#include <algorithm>

#include "desktop/core/share/share_calls.h"
#include "desktop/graph/agent_graph.h"
#include "desktop/settings/apply.h"
#include "desktop/status/agents_chart.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/view_tabs_host.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

// A session's agent graph on the share the connector reaches.
boost::asio::awaitable<base::Result<records::Graph>> fetch_session_graph(core::ClientSource c,
                                                                         std::string session) {
  // `c` stays in the coroutine's frame until the client is there: a connector that is a lambda
  // coroutine keeps its captures in `c`, and they are read while it runs.
  auto open = c(false);
  auto client = co_await std::move(open);
  if (!client) co_return std::unexpected(client.error());
  auto op = core::get_graph(std::move(*client), std::move(session));
  co_return co_await std::move(op);
}

}  // namespace

// Works in three steps: collects the distinct sessions the active terminal tab shows, drops the
// graphs of the others, then starts one fetch for each session. Answers arrive later, so the
// stored graphs stay in use meanwhile.
void ViewTabs::refresh_session_graphs(ViewTabsHost& host) {
  const Tab* t = host.active_term_tab();
  std::vector<std::pair<SavedTarget, std::string>> shown;
  if (t)
    for (const auto& p : t->panes)
      if (!p.local_shell &&
          std::find(shown.begin(), shown.end(), std::pair{p.target, p.session}) == shown.end())
        shown.emplace_back(p.target, p.session);
  // Without an active terminal tab `shown` is empty, and this drops every stored graph.
  std::erase_if(session_graphs_, [&](const SessionGraph& g) {
    return std::find(shown.begin(), shown.end(), std::pair{g.target, g.session}) == shown.end();
  });
  for (const auto& [target, session] : shown) {
    auto connector = host.share_connector(target);
    if (!connector) continue;
    core::ClientSource c = *connector;
    std::string s = session;
    // The answer finds its entry by target and session, not by position, because the vector may
    // have changed while the fetch ran.
    run_view_task(
        host, [c, s] { return fetch_session_graph(c, s); },
        [target, s](ViewTabs& v, std::optional<base::Result<records::Graph>> r, ViewTabsHost& h) {
          // A failed fetch keeps the last good graph on screen.
          if (!r || !*r) return;
          for (auto& g : v.session_graphs_)
            if (g.target == target && g.session == s) {
              // An unchanged graph asks for no redraw.
              if (g.graph == **r) return;
              g.graph = std::move(**r);
              h.notify();
              return;
            }
          // First answer for this session. If the tab was switched meanwhile, the entry is still
          // added, and the next refresh drops it unless the session is shown.
          v.session_graphs_.push_back({target, s, std::move(**r)});
          h.notify();
        });
  }
}

// Builds the summary anew from the stored graph on each call, so it follows the host's current
// list of agents; none until a first fetch has succeeded.
std::optional<records::Graph> ViewTabs::session_agents_summary(const ViewTabsHost& host,
                                                               const SavedTarget& target,
                                                               const std::string& session) const {
  for (const auto& g : session_graphs_)
    if (g.target == target && g.session == session)
      return graph::build_agent_graph(g.graph, host.machine_slug(target),
                                      host.machine_agents(target));
  return std::nullopt;
}

std::optional<ui::Div> ViewTabs::agents_chart_of(ViewTabsHost& host, const TermPane& pane) {
  if (pane.local_shell) return std::nullopt;
  status::AgentsChartInput in;
  in.pane = pane.id;
  auto summary = session_agents_summary(host, pane.target, pane.session);
  // Points into `summary`, which must therefore outlive the render call at the end.
  in.graph = summary ? &*summary : nullptr;
  for (const auto& w : pane.windows)
    if (w.active) {
      in.active_window = w.index;
      break;
    }
  const auto& s = settings::settings(host.app());
  in.enabled = s.agent_chart;
  in.corner = s.agent_chart_corner;
  // One flag for all panes: folding the chart on one folds it on the others too. Unlike the
  // corner, it is not written to the settings.
  in.folded = chart_folded_;
  // The handlers run after this function has returned, so they reach the view tabs through the
  // road and hold no reference to `host` or `pane`.
  auto road = host.road();
  in.toggle_fold = [road](ui::EventContext&) {
    road([](ViewTabs& v, ViewTabsHost& h) {
      v.chart_folded_ = !v.chart_folded_;
      h.notify();
    });
  };
  in.move_corner = [](ui::EventContext& ecx) {
    settings::update_settings(ecx.app, &core::cycle_agent_chart_corner);
  };
  SavedTarget target = pane.target;
  std::string session = pane.session;
  in.open_agent = [road, target, session](const records::GraphNode& n, ui::EventContext&) {
    if (!n.window) return;
    road([&](ViewTabs&, ViewTabsHost& h) {
      // A worker merged in from another machine is shown on its machine.
      if (!n.remoteMachine.empty()) {
        // A machine that is not found makes the click do nothing. Falling through to the pane's
        // own machine could open a different session of the same name.
        if (auto m = sidebar::machine_target_by_slug(h.agent_world(), n.remoteMachine))
          h.goto_session_window(saved_target_of(*m), n.session, *n.window);
        return;
      }
      // A node that names no session belongs to the pane's own.
      h.goto_session_window(target, n.session.empty() ? session : n.session, *n.window);
    });
  };
  return status::render_agents_chart(in, host.app());
}

}  // namespace desktop::workspace
