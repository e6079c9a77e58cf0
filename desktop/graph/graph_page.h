// The graph tab's page, drawn from the view's state: header, note, role
// field, error, viewport with canvas and cards, zoom box, details panel and
// history list. It reads the view and never changes it; its listeners reach
// the view through its weak handle, as any event does. The frame (where the
// cards go, the fit) is laid out by the view before it draws.
#pragma once

#include <cstddef>

#include "desktop/graph/graph_layout.h"
#include "desktop/graph/graph_view.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/element.h"

namespace desktop::ui {
class App;
class Window;
}  // namespace desktop::ui

namespace desktop::graph {

class GraphPage {
 public:
  using Cx = GraphView::Cx;
  explicit GraphPage(const GraphView& view) : v_(view) {}
  ui::AnyElement render(const Frame& f, const theme::Palette& p, ui::Window& window, Cx& cx);

 private:
  ui::AnyElement render_header(const Frame& f, const theme::Palette& p, Cx& cx);
  ui::AnyElement render_card(size_t n, const GraphNode& node, const Frame& f,
                             const theme::Palette& p, ui::App& app, Cx& cx);
  ui::AnyElement render_details(const GraphNode& node, const Frame& f, const theme::Palette& p,
                                ui::Window& window, Cx& cx);
  ui::AnyElement render_history(const Frame& f, const theme::Palette& p, Cx& cx);
  // The steps of `render`, in its order.
  ui::Div render_page(const theme::Palette& p, Cx& cx);
  ui::AnyElement render_note(const theme::Palette& p, Cx& cx);
  ui::AnyElement render_role_field(const theme::Palette& p, ui::Window& window, Cx& cx);
  ui::AnyElement render_empty_note(const Frame& f, const theme::Palette& p) const;
  ui::AnyElement render_viewport(const Frame& f, const theme::Palette& p, Cx& cx);
  ui::AnyElement render_canvas(const Frame& f, const theme::Palette& p, Cx& cx);
  ui::AnyElement render_zoom_box(const theme::Palette& p, Cx& cx);
  ui::AnyElement render_side_panel(const Frame& f, const theme::Palette& p, ui::Window& window,
                                   Cx& cx);

  const GraphView& v_;
};

}  // namespace desktop::graph
