// Graph tabs: a machine's agents as a graph, for a window of a session, a
// session or every session. The tab's view (desktop/graph) is built here with
// its machine's client and the sidebar's rows of the other machines, kept
// told of every change of those rows, and its events turned into the
// window's own operations, always on the machine the tab shows.
#include <fmt/format.h>

#include "desktop/core/views/agent_rows.h"
#include "desktop/docs/tab.h"
#include "desktop/graph/tab.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/view_tabs_host.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

docs::KeptCopy kept_copy_of(const graph::DocLocation& l) {
  docs::KeptCopy c;
  switch (l.kind) {
    case graph::DocLocation::Kind::Nowhere:
      break;
    case graph::DocLocation::Kind::File:
      c.kind = docs::KeptCopy::Kind::Local;
      c.path = l.file;
      break;
    case graph::DocLocation::Kind::RunSent:
      c.kind = docs::KeptCopy::Kind::InRun;
      c.run = l.run;
      c.file = l.sent;
      break;
  }
  return c;
}

bool is_graph_tab(const Tab& t) {
  return content_as<graph::GraphTab>(t) != nullptr;
}

}  // namespace

void ViewTabs::open_graph_tab(ViewTabsHost& host, const SavedTarget& target,
                              const std::string& session, std::optional<int64_t> window) {
  TabKind key = kinds::Graph{target, session};
  if (session.empty()) window.reset();
  if (auto i = tab_of(host, key, &is_graph_tab)) {
    auto* graph = content_as<graph::GraphTab>(host.tabs()[*i]);
    if (graph->window != window) graph->point_at(host.app(), window);
    return host.activate_tab(*i);
  }
  if (add_view_tab(host, key, {{}, window, {}})) host.save_tabs();
}

void ViewTabs::push_graph_data(ViewTabsHost& host) {
  for (auto& t : host.tabs()) {
    auto* graph = content_as<graph::GraphTab>(t);
    if (!graph) continue;
    const auto* k = std::get_if<kinds::Graph>(&*t.key);
    if (!k) continue;
    graph->set_rows(host.app(), host.machine_slug(k->target), host.machine_agents(k->target));
  }
}

void ViewTabs::show_session_window(ViewTabsHost& host, const SavedTarget& target,
                                   const std::string& session, int64_t window,
                                   const std::string& pane, bool beside) {
  // Another machine's tmux is not reached from here: its window alone.
  std::optional<std::string> mux_pane;
  if (is_local(target) && !pane.empty()) mux_pane = pane;
  host.show_session_window(target, session, window, std::move(mux_pane), beside);
}

void ViewTabs::on_graph_view_event(ViewTabsHost& host, const SavedTarget& target, ui::EntityId view,
                                   const graph::GraphViewEvent& event) {
  namespace ev = graph::events;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::OpenTerminal>) {
          show_session_window(host, target, e.session, e.window, e.pane, e.beside);
        } else if constexpr (std::is_same_v<E, ev::ShowAllSessions>) {
          open_view_tab(host, kinds::Graph{target, ""});
        } else if constexpr (std::is_same_v<E, ev::TargetChanged>) {
          for (auto& t : host.tabs())
            if (auto* graph = content_as<graph::GraphTab>(t); graph && graph->view_id() == view)
              graph->window = e.window;
          host.save_tabs();
          host.notify();
        } else if constexpr (std::is_same_v<E, ev::OpenWorkerChanges>) {
          open_diff_tab(host, target, e.node);
        } else if constexpr (std::is_same_v<E, ev::ReleaseElsewhere>) {
          release_graph_worker(host, target, e.coordinator, e.worker);
        } else if constexpr (std::is_same_v<E, ev::GotoMachineWindow>) {
          auto m = sidebar::machine_target_by_slug(host.agent_world(), e.machine);
          if (!m) return;
          host.goto_session_window(saved_target_of(*m), e.session, e.window);
        } else if constexpr (std::is_same_v<E, ev::OpenDocument>) {
          auto index = open_docs(host, target);
          auto* docs = index && host.active_tab() == index
                           ? content_as<docs::DocsTab>(host.tabs()[*index])
                           : nullptr;
          if (!docs) return;
          docs->open_doc_target(host.app(), e.doc, kept_copy_of(e.location), e.sha256);
        } else {
          // A new event of the view fails here until the window answers it.
          static_assert(!sizeof(E*), "a graph view event the window does not answer");
        }
      },
      event);
}

void ViewTabs::release_graph_worker(ViewTabsHost& host, const SavedTarget& target,
                                    const std::string& parent, const std::string& id) {
  sidebar::MachineTarget kept = machine_target_of(target);
  // The worker's machine by slug: none for this machine while its slug is
  // not known.
  std::optional<std::string> worker_slug;
  if (const auto* r = std::get_if<RemoteTarget>(&target))
    worker_slug = r->slug;
  else if (auto s = host.this_slug(); s && !s->empty())
    worker_slug = *s;
  std::string named = fmt::format("{}/{}", worker_slug.value_or(""), id);
  std::string label = core::session_display_name(named);
  std::optional<sidebar::MachineTarget> coordinator;
  if (size_t slash = parent.find('/');
      slash != std::string::npos && slash + 1 < parent.size() && parent[slash + 1] == '%')
    coordinator = sidebar::machine_target_by_slug(host.agent_world(), parent.substr(0, slash));
  if (coordinator && worker_slug)
    host.release_worker(*coordinator, named, label, kept);
  else
    host.release_worker(kept, id, label, kept);
}

}  // namespace desktop::workspace
