/*
 * Puts the Settings page into a tab: the kind asks the host for its window, builds the view there,
 * and the tab passes drawing and identity on to that view.
 */
#include "desktop/settings/tab.h"

#include "desktop/core/views/tab_host.h"
#include "desktop/settings/settings_view.h"
#include "desktop/settings/tab_kind.h"
#include "desktop/ui/window.h"

namespace desktop::settings {

std::shared_ptr<SettingsTab> SettingsTab::make(ui::Window& window, ui::App& app) {
  auto tab = std::make_shared<SettingsTab>();
  tab->view = SettingsView::make(window, app);
  return tab;
}

ui::AnyElement SettingsTab::render(ui::Window& window) {
  return ui::AnyElement(window.render_view(view));
}

ui::EntityId SettingsTab::view_id() const {
  return view.id();
}

std::optional<ui::MadeTab> SettingsKind::make(const Key&, const records::TabFacts&,
                                              core::TabHost& host) {
  ui::Window* win = host.window();
  // The view can't be built without a window, so a host that has none gets no tab.
  if (!win) return std::nullopt;
  return ui::MadeTab{SettingsTab::make(*win, host.app()), {}};
}

}  // namespace desktop::settings
