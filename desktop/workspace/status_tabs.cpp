// The window's status views: the status bar's data and the roads of its
// clicks, and the Metrics and Ghosts tabs of a machine with their events.
#include <algorithm>
#include <chrono>

#include "desktop/core/share/share_calls.h"
#include "desktop/graph/agent_graph.h"
#include "desktop/graph/tab.h"
#include "desktop/settings/apply.h"
#include "desktop/settings/usage_guard.h"
#include "desktop/sidebar/machine_os.h"
#include "desktop/status/agents_chart.h"
#include "desktop/status/status_bar.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

// A session's agent graph on the share the connector reaches.
boost::asio::awaitable<base::Result<records::Graph>> fetch_session_graph(terminal::Connector c,
                                                                         std::string session) {
  auto open = c(false);
  auto client = co_await std::move(open);
  if (!client) co_return std::unexpected(client.error());
  auto op = core::get_graph(std::move(*client), std::move(session));
  co_return co_await std::move(op);
}

// Whether the account machine is up and reachable.
bool reachable(const records::Machine& m) {
  bool up = m.status.state == "online" || (m.status.state.empty() && m.online);
  return up && m.status.tunnel != "down";
}

}  // namespace

std::string Workspace::machine_display_name(const SavedTarget& target) const {
  if (const auto* r = std::get_if<RemoteTarget>(&target)) return r->name;
  return this_machine_name();
}

void Workspace::open_view_tab(const TabKind& kind, Cx& cx) {
  for (size_t i = 0; i < tabs.size(); ++i)
    if (view_target_eq(tabs[i].key, kind)) return activate_tab(i, cx);
  add_view_tab(kind, {}, cx);
}

status::StatusBarInput Workspace::status_bar_input(Cx& cx) {
  ui::App& app = cx.app();
  theme::Palette pal = theme::app_palette(app);
  auto weak = cx.weak_entity();
  // A click of the bar: the pop-up closes, then `f` runs in the window.
  auto road = [weak](std::function<void(Workspace&, Cx&)> f) -> status::Click {
    return [weak, f](ui::EventContext& ecx) {
      weak.update(ecx.app, [&](Workspace& w, Cx& c) {
        w.usage_popup_open = false;
        f(w, c);
        c.notify();
      });
    };
  };
  auto open_kind = [road](TabKind k) {
    return road([k](Workspace& w, Cx& c) { w.open_view_tab(k, c); });
  };
  status::StatusBarInput in;
  in.now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  in.popup_open = usage_popup_open;
  const auto* found = std::get_if<ShareFound>(&local_share);
  std::string slug = found ? found->share.version.slug : std::string();

  auto ptys_of = [&](const SavedTarget& t) -> std::optional<records::Ptys> {
    return machine_states.ptys(t);
  };
  auto local_card = [&]() {
    status::MachineCard c;
    c.name = this_machine_name();
    std::optional<sidebar::MachineOs> os;
    if (found && found->share.version.os) os = sidebar::read_machine_os(&*found->share.version.os);
    for (const auto& am : account.machines())
      if (!os && !slug.empty() && am.slug == slug && am.os) os = sidebar::read_machine_os(&*am.os);
    if (!os) os = sidebar::this_system_os();
    c.os_icon = std::string(sidebar::os_icon_id(os));
    c.color = pal.machine_colors[machine_slot(LocalTarget{}, app) % 6];
    c.figures = window_poll.memory_figures();
    c.usage = window_poll.usage_report();
    c.ptys = ptys_of(LocalTarget{});
    c.open_metrics = open_kind(kinds::Metrics{LocalTarget{}});
    c.open_ghosts = open_kind(kinds::Ghosts{LocalTarget{}});
    return c;
  };
  auto remote_card = [&](const records::Machine& m) {
    status::MachineCard c;
    RemoteTarget rt{m.slug, m.name};
    c.name = m.name;
    c.os_icon = std::string(sidebar::os_icon_id(m.os ? sidebar::read_machine_os(&*m.os)
                                                     : std::optional<sidebar::MachineOs>{}));
    c.color = pal.machine_colors[machine_slot(rt, app) % 6];
    if (m.metrics) {
      auto f = status::machine_memory_figures(*m.metrics, m.level);
      if (f.mem_pct || f.swap_pct) c.figures = std::move(f);
    }
    c.usage = m.usage;
    c.ptys = ptys_of(rt);
    c.open_metrics = open_kind(kinds::Metrics{rt});
    c.open_ghosts = open_kind(kinds::Ghosts{rt});
    return c;
  };

  // The focused pane's machine when the account lists it, else this one.
  in.source_local = true;
  if (auto focused = focused_pane_target())
    if (const auto* r = std::get_if<RemoteTarget>(&focused->first))
      for (const auto& m : account.machines())
        if (m.slug == r->slug) {
          in.source = remote_card(m);
          in.source.name = r->name;
          in.source.open_metrics = open_kind(kinds::Metrics{*r});
          in.source.open_ghosts = open_kind(kinds::Ghosts{*r});
          in.source_local = false;
          break;
        }
  if (in.source_local) in.source = local_card();
  if (in.source_local) in.guard = settings::local_guard(app).guard;
  if (usage_popup_open) {
    in.popup.push_back(local_card());
    for (const auto& m : account.machines())
      if ((slug.empty() || m.slug != slug) && reachable(m)) in.popup.push_back(remote_card(m));
  }
  in.toggle_popup = [weak](ui::EventContext& ecx) {
    weak.update(ecx.app, [](Workspace& w, Cx& c) {
      w.usage_popup_open = !w.usage_popup_open;
      c.notify();
    });
  };
  in.close_popup = [weak](ui::EventContext& ecx) {
    weak.update(ecx.app, [](Workspace& w, Cx& c) {
      if (!w.usage_popup_open) return;
      w.usage_popup_open = false;
      c.notify();
    });
  };
  in.open_settings = road([](Workspace& w, Cx& c) { w.open_settings(c); });
  in.usage_bounds = status_usage_bounds;
  return in;
}

void Workspace::refresh_session_graphs(Cx& cx) {
  Tab* t = active_term_tab();
  std::vector<std::pair<SavedTarget, std::string>> shown;
  if (t)
    for (const auto& p : t->panes)
      if (!p.local_shell &&
          std::find(shown.begin(), shown.end(), std::pair{p.target, p.session}) == shown.end())
        shown.emplace_back(p.target, p.session);
  std::erase_if(session_graphs, [&](const SessionGraph& g) {
    return std::find(shown.begin(), shown.end(), std::pair{g.target, g.session}) == shown.end();
  });
  for (const auto& [target, session] : shown) {
    auto connector = connector_of(target);
    if (!connector) continue;
    terminal::Connector c = *connector;
    std::string s = session;
    run_net_task(
        cx, [c, s] { return fetch_session_graph(c, s); },
        [target, s](Workspace& w, std::optional<base::Result<records::Graph>> v, Cx& cc) {
          if (!v || !*v) return;
          for (auto& g : w.session_graphs)
            if (g.target == target && g.session == s) {
              if (g.graph == **v) return;
              g.graph = std::move(**v);
              cc.notify();
              return;
            }
          w.session_graphs.push_back({target, s, std::move(**v)});
          cc.notify();
        });
  }
}

std::optional<records::Graph> Workspace::session_agents_summary(const SavedTarget& target,
                                                                const std::string& session) const {
  for (const auto& g : session_graphs)
    if (g.target == target && g.session == session)
      return graph::build_agent_graph(g.graph, graph_machine_slug(target), graph_rows_of(target));
  return std::nullopt;
}

std::optional<ui::Div> Workspace::agents_chart_of(const TermPane& pane, Cx& cx) {
  if (pane.local_shell) return std::nullopt;
  status::AgentsChartInput in;
  in.pane = pane.id;
  auto summary = session_agents_summary(pane.target, pane.session);
  in.graph = summary ? &*summary : nullptr;
  for (const auto& w : pane.windows)
    if (w.active) {
      in.active_window = w.index;
      break;
    }
  const auto& s = settings::settings(cx.app());
  in.enabled = s.agent_chart;
  in.corner = s.agent_chart_corner;
  in.folded = chart_folded;
  auto weak = cx.weak_entity();
  in.toggle_fold = [weak](ui::EventContext& ecx) {
    weak.update(ecx.app, [](Workspace& w, Cx& c) {
      w.chart_folded = !w.chart_folded;
      c.notify();
    });
  };
  in.move_corner = [](ui::EventContext& ecx) {
    settings::update_settings(ecx.app, &core::cycle_agent_chart_corner);
  };
  SavedTarget target = pane.target;
  std::string session = pane.session;
  in.open_agent = [weak, target, session](const records::GraphNode& n, ui::EventContext& ecx) {
    weak.update(ecx.app, [&](Workspace& w, Cx& c) {
      if (!n.window) return;
      // A worker merged in from another machine is shown on its machine.
      if (!n.remoteMachine.empty()) {
        if (auto m = sidebar::machine_target_by_slug(w.agent_world(), n.remoteMachine))
          w.goto_session_window(saved_target_of(*m), n.session, *n.window, c);
        return;
      }
      w.goto_session_window(target, n.session.empty() ? session : n.session, *n.window, c);
    });
  };
  return status::render_agents_chart(in, cx.app());
}

}  // namespace desktop::workspace
