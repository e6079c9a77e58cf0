#include "desktop/status/tab.h"

#include "desktop/status/ghosts_view.h"
#include "desktop/status/metrics_view.h"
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

}  // namespace desktop::status
