// The element that draws one view's terminal grid: cells with their colours
// and attributes, the selection, the cursor, the link under the pointer,
// the input method's composition, and a multiplexer window's pane chrome.
// Prepaint sizes the session to the element, walks the grid once under its
// lock and makes a plan; paint only replays the plan. The view keeps the
// element for repaints of its own: output that changes only cells paints
// again only the rows whose plan changed.
#pragma once

#include <memory>

#include "desktop/terminal/view/terminal_view.h"
#include "desktop/ui/element.h"

namespace desktop::terminal {

struct GridPaint;

class TerminalElement final : public ui::Element {
 public:
  TerminalElement(ui::App& app, ui::WeakEntity<TerminalView> view);
  ~TerminalElement() override;
  TerminalElement(TerminalElement&&) noexcept;

  std::optional<ui::Size> measure(std::optional<float> width, std::optional<float> height,
                                  ui::LayoutContext&) override;
  void prepaint(ui::Window& window) override;
  ui::Bounds prepaint_changes(ui::Window& window) override;
  void paint(ui::PaintContext& cx) override;

 private:
  // A frame's plan; rows that did not change are taken from `last`.
  std::unique_ptr<GridPaint> make_plan(ui::Window& window, const GridPaint* last);
  ui::App* app_;
  ui::WeakEntity<TerminalView> view_;
  std::unique_ptr<GridPaint> plan_;
};

}  // namespace desktop::terminal
