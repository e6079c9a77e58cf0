// The graph tab: a machine's agents as a graph for a window of a session,
// a session or every session, with the rows of the other machines; its
// view raises graph::GraphViewEvent (graph_events.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/core/views/agent_rows.h"
#include "desktop/core/views/board_tasks.h"
#include "desktop/graph/graph_events.h"
#include "desktop/ui/app.h"
#include "desktop/ui/tab_content.h"

namespace desktop::graph {

class GraphView;
struct GraphViewOptions;

// What a graph tab shows: the machine's name, the session (empty: every
// session), the window (none: the whole session) and the machine's client.
struct GraphTabSpec {
  std::string machine;
  std::string session;
  std::optional<int64_t> window;
  core::ClientSource client;
  bool local_share = false;
};

struct GraphTab final : ui::TabContent {
  ui::Entity<GraphView> view;
  // The window of its session it shows (none: the whole session); the tab
  // is saved with it.
  std::optional<int64_t> window;

  // `adjust` sees the view's options before it is made (tests shorten its
  // clocks).
  static std::shared_ptr<GraphTab> make(ui::Window& win, ui::App& app, GraphTabSpec spec,
                                        const std::function<void(GraphViewOptions&)>& adjust);
  // The rows of the machines other than the tab's own.
  void set_rows(ui::App& app, const std::string& machine_slug,
                std::vector<core::MachineAgents> rows);
  // Pointed at another window of its session (none: the whole session).
  void point_at(ui::App& app, std::optional<int64_t> to);

  ui::AnyElement render(ui::Window& window) override;
  ui::EntityId view_id() const override;
  std::optional<ui::FocusHandle> activation_focus(const ui::App& app) const override;
  std::optional<ui::FocusHandle> idle_focus(const ui::App& app) const override;
};

}  // namespace desktop::graph
