#include "desktop/graph/tab.h"

#include "desktop/core/views/tab_host.h"
#include "desktop/graph/graph_view.h"
#include "desktop/graph/tab_kind.h"
#include "desktop/ui/window.h"

namespace desktop::graph {

std::shared_ptr<GraphTab> GraphTab::make(ui::Window& win, ui::App& app, GraphTabSpec spec,
                                         const std::function<void(GraphViewOptions&)>& adjust) {
  GraphView::Options o;
  o.machine = std::move(spec.machine);
  o.session = std::move(spec.session);
  // A graph of every session is never narrowed to a window.
  if (!o.session.empty()) o.window = spec.window;
  o.client = std::move(spec.client);
  o.local_share = spec.local_share;
  if (adjust) adjust(o);
  auto tab = std::make_shared<GraphTab>();
  tab->view = GraphView::make(win, app, std::move(o));
  tab->window = tab->view.read(app).window_scope();
  return tab;
}

void GraphTab::set_rows(ui::App& app, const std::string& machine_slug,
                        std::vector<core::MachineAgents> rows) {
  view.update(app, [&](GraphView& v, GraphView::Cx& c) {
    v.set_graph_data(machine_slug, std::move(rows), c);
  });
}

void GraphTab::point_at(ui::App& app, std::optional<int64_t> to) {
  window = to;
  view.update(app, [&](GraphView& v, GraphView::Cx& c) { v.point_at_window(to, c); });
}

ui::AnyElement GraphTab::render(ui::Window& w) {
  return ui::AnyElement(w.render_view(view));
}

ui::EntityId GraphTab::view_id() const {
  return view.id();
}

std::optional<ui::FocusHandle> GraphTab::activation_focus(const ui::App& app) const {
  return view.read(app).focus_handle();
}

std::optional<ui::FocusHandle> GraphTab::idle_focus(const ui::App& app) const {
  return view.read(app).focus_handle();
}

std::optional<ui::MadeTab> GraphKind::make(const Key& k, const records::TabFacts& facts,
                                           core::TabHost& host) {
  ui::Window* win = host.window();
  auto connector = host.connector_for(k.target);
  if (!win || !connector) return std::nullopt;
  auto graph = GraphTab::make(*win, host.app(),
                              {host.machine_label(k.target), k.session, facts.graph_window,
                               std::move(*connector), records::is_local(k.target)},
                              [&host](GraphViewOptions& o) { host.adjust<GraphKind>(o); });
  graph->set_rows(host.app(), host.machine_slug(k.target), host.machine_agents(k.target));
  ui::MadeTab made;
  // What the view asks of the window, on the machine the tab shows.
  made.events = host.listen<GraphViewEvent>(
      graph->view_id(), [k, id = graph->view_id()](core::TabHost& h, const GraphViewEvent& e) {
        h.hand_on<GraphKind>(k, id, e);
      });
  made.content = std::move(graph);
  return made;
}

}  // namespace desktop::graph
