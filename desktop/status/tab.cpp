/*
 * Builds the content of the Metrics and Ghosts tabs and ties their views' events to the window
 * that holds them. A kind's make asks the host for its window and the target's connector, wraps a
 * new view in a tab, and subscribes to that view by its id. The tabs themselves only pass
 * rendering and identity on to the view. What a view raises goes back through the host, with the
 * target that the tab was made for.
 */
#include "desktop/status/tab.h"

#include "desktop/core/views/tab_host.h"
#include "desktop/status/ghosts_view.h"
#include "desktop/status/metrics_view.h"
#include "desktop/status/tab_kind.h"
#include "desktop/ui/window.h"

namespace desktop::status {

std::shared_ptr<MetricsTab> MetricsTab::make(ui::Window& window, ui::App& app, std::string name,
                                             core::ClientSource source) {
  auto tab = std::make_shared<MetricsTab>();
  tab->view = MetricsView::make(window, app, std::move(name), std::move(source));
  return tab;
}

ui::AnyElement MetricsTab::render(ui::Window& window) {
  return ui::AnyElement(window.render_view(view));
}

ui::EntityId MetricsTab::view_id() const {
  return view.id();
}

std::shared_ptr<GhostsTab> GhostsTab::make(ui::Window& window, ui::App& app, std::string machine,
                                           core::ClientSource client) {
  auto tab = std::make_shared<GhostsTab>();
  tab->view = GhostsView::make(window, app, std::move(machine), std::move(client));
  return tab;
}

ui::AnyElement GhostsTab::render(ui::Window& window) {
  return ui::AnyElement(window.render_view(view));
}

ui::EntityId GhostsTab::view_id() const {
  return view.id();
}

std::optional<ui::MadeTab> MetricsKind::make(const Key& k, const records::TabFacts&,
                                             core::TabHost& host) {
  // Both can be missing, so they are checked before being dereferenced; without either, no view is
  // created.
  ui::Window* win = host.window();
  auto connector = host.share_connector(k.target);
  if (!win || !connector) return std::nullopt;
  auto metrics = MetricsTab::make(*win, host.app(), host.machine_label(k.target), *connector);
  ui::MadeTab made;
  // The handler owns a copy of the target because it can run after this call, when the key
  // reference may be gone. It gets the host as an argument.
  made.events = host.listen<ReviewGhosts>(
      metrics->view_id(),
      [t = k.target](core::TabHost& h, const ReviewGhosts&) { h.review_ghosts(t); });
  // The move comes last, since the subscription above still needs the tab for its view's id.
  made.content = std::move(metrics);
  return made;
}

std::optional<ui::MadeTab> GhostsKind::make(const Key& k, const records::TabFacts&,
                                            core::TabHost& host) {
  ui::Window* win = host.window();
  auto connector = host.share_connector(k.target);
  if (!win || !connector) return std::nullopt;
  auto ghosts = GhostsTab::make(*win, host.app(), host.machine_label(k.target), *connector);
  ui::MadeTab made;
  // A clean-up's answer brings the machine's slots.
  made.events = host.listen<GhostsPtys>(
      ghosts->view_id(),
      [t = k.target](core::TabHost& h, const GhostsPtys& e) { h.store_ptys(t, e.ptys); });
  made.content = std::move(ghosts);
  return made;
}

}  // namespace desktop::status
