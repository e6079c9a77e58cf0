#include "desktop/settings/tab.h"

#include "desktop/settings/settings_view.h"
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

}  // namespace desktop::settings
