// The Settings tab: the Settings page in a tab of its own (one per
// window).
#pragma once

#include <memory>

#include "desktop/ui/app.h"
#include "desktop/ui/tab_content.h"

namespace desktop::settings {

class SettingsView;

struct SettingsTab final : ui::TabContent {
  ui::Entity<SettingsView> view;

  static std::shared_ptr<SettingsTab> make(ui::Window& window, ui::App& app);
  ui::AnyElement render(ui::Window& window) override;
  ui::EntityId view_id() const override;
};

}  // namespace desktop::settings
