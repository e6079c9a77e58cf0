// A machine's Metrics and Ghosts tabs, and the events their views raise.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "desktop/core/views/board_tasks.h"
#include "desktop/records/ptys.h"
#include "desktop/ui/app.h"
#include "desktop/ui/tab_content.h"

namespace desktop::status {

class GhostsView;
class MetricsView;

// The Metrics view's one event: "Review ghost shells" was clicked.
struct ReviewGhosts {};

// What the Ghosts view tells its window after a clean-up: the machine's
// slots.
struct GhostsPtys {
  std::optional<records::Ptys> ptys;
};

// Raises ReviewGhosts.
struct MetricsTab final : ui::TabContent {
  ui::Entity<MetricsView> view;

  static std::shared_ptr<MetricsTab> make(ui::Window& window, ui::App& app, std::string name,
                                          core::ClientSource source);
  ui::AnyElement render(ui::Window& window) override;
  ui::EntityId view_id() const override;
};

// Raises GhostsPtys.
struct GhostsTab final : ui::TabContent {
  ui::Entity<GhostsView> view;

  static std::shared_ptr<GhostsTab> make(ui::Window& window, ui::App& app, std::string machine,
                                         core::ClientSource client);
  ui::AnyElement render(ui::Window& window) override;
  ui::EntityId view_id() const override;
};

}  // namespace desktop::status
