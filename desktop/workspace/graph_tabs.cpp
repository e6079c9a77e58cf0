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

}  // namespace

std::string Workspace::graph_machine_slug(const SavedTarget& target) const {
  if (const auto* r = std::get_if<RemoteTarget>(&target)) return r->slug;
  return this_slug().value_or("");
}

std::vector<core::MachineAgents> Workspace::graph_rows_of(const SavedTarget& target) const {
  return sidebar::collect_machine_agents(agent_world(), machine_target_of(target),
                                         std::holds_alternative<ShareFound>(local_share));
}

void Workspace::open_graph_tab(const SavedTarget& target, const std::string& session,
                               std::optional<int64_t> window, Cx& cx) {
  TabKind key = kinds::Graph{target, session};
  if (session.empty()) window.reset();
  for (size_t i = 0; i < tabs.size(); ++i) {
    auto* graph = view_target_eq(tabs[i].key, key) ? content_as<graph::GraphTab>(tabs[i]) : nullptr;
    if (!graph) continue;
    if (graph->window != window) graph->point_at(cx.app(), window);
    activate_tab(i, cx);
    return;
  }
  if (add_view_tab(key, {{}, window, {}}, cx)) save_tabs();
}

void Workspace::push_graph_data(Cx& cx) {
  for (auto& t : tabs) {
    auto* graph = content_as<graph::GraphTab>(t);
    if (!graph) continue;
    const auto* k = std::get_if<kinds::Graph>(&*t.key);
    if (!k) continue;
    graph->set_rows(cx.app(), graph_machine_slug(k->target), graph_rows_of(k->target));
  }
}

void Workspace::show_session_window(const SavedTarget& target, const std::string& session,
                                    int64_t window, const std::string& pane, bool beside, Cx& cx) {
  // Another machine's tmux is not reached from here: its window alone.
  std::optional<std::string> mux_pane;
  if (is_local(target) && !pane.empty()) mux_pane = pane;
  // A pane made here selects its window once its terminal connects.
  if (beside && active_term_tab())
    split_session_right(target, session, window, cx, std::move(mux_pane));
  else
    goto_session_window(target, session, window, cx, std::move(mux_pane));
}

void Workspace::on_graph_view_event(const SavedTarget& target, ui::EntityId view,
                                    const graph::GraphViewEvent& event, Cx& cx) {
  namespace ev = graph::events;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ev::OpenTerminal>) {
          show_session_window(target, e.session, e.window, e.pane, e.beside, cx);
        } else if constexpr (std::is_same_v<E, ev::ShowAllSessions>) {
          open_view_tab(kinds::Graph{target, ""}, cx);
        } else if constexpr (std::is_same_v<E, ev::TargetChanged>) {
          for (auto& t : tabs)
            if (auto* graph = content_as<graph::GraphTab>(t); graph && graph->view_id() == view)
              graph->window = e.window;
          save_tabs();
          cx.notify();
        } else if constexpr (std::is_same_v<E, ev::OpenWorkerChanges>) {
          open_diff_tab(target, e.node, cx);
        } else if constexpr (std::is_same_v<E, ev::ReleaseElsewhere>) {
          release_graph_worker(target, e.coordinator, e.worker, cx);
        } else if constexpr (std::is_same_v<E, ev::GotoMachineWindow>) {
          auto m = sidebar::machine_target_by_slug(agent_world(), e.machine);
          if (!m) return;
          goto_session_window(saved_target_of(*m), e.session, e.window, cx);
        } else if constexpr (std::is_same_v<E, ev::OpenDocument>) {
          auto index = open_docs(target, cx);
          auto* docs = index && active == index ? content_as<docs::DocsTab>(tabs[*index]) : nullptr;
          if (!docs) return;
          docs->open_doc_target(cx.app(), e.doc, kept_copy_of(e.location), e.sha256);
        }
      },
      event);
}

void Workspace::release_graph_worker(const SavedTarget& target, const std::string& parent,
                                     const std::string& id, Cx& cx) {
  sidebar::MachineTarget kept = machine_target_of(target);
  // The worker's machine by slug: none for this machine while its slug is
  // not known.
  std::optional<std::string> worker_slug;
  if (const auto* r = std::get_if<RemoteTarget>(&target))
    worker_slug = r->slug;
  else if (auto s = this_slug(); s && !s->empty())
    worker_slug = *s;
  std::string named = fmt::format("{}/{}", worker_slug.value_or(""), id);
  std::string label = core::session_display_name(named);
  std::optional<sidebar::MachineTarget> coordinator;
  if (size_t slash = parent.find('/');
      slash != std::string::npos && slash + 1 < parent.size() && parent[slash + 1] == '%')
    coordinator = sidebar::machine_target_by_slug(agent_world(), parent.substr(0, slash));
  if (coordinator && worker_slug)
    release_worker(*coordinator, named, label, kept, cx);
  else
    release_worker(kept, id, label, kept, cx);
}

}  // namespace desktop::workspace
