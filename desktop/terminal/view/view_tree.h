// The terminal view's element tree, drawn from the view's state: the root
// with its listeners and actions, the grid, and over it the pane-history
// banner, the status overlay, the no-free-terminal panel, the notice line,
// the link menu and the find bar. It reads the view and never changes it;
// its listeners reach the view through its weak handle. Each step draws one
// thing; an overlay with nothing to show is an empty element.
#pragma once

#include "desktop/terminal/view/terminal_view.h"
#include "desktop/ui/element.h"

namespace desktop::terminal {

class TerminalViewTree {
 public:
  explicit TerminalViewTree(const TerminalView& view) : v_(view) {}
  ui::AnyElement render(ui::Window& window, ui::Context<TerminalView>& cx);

 private:
  struct RenderLook;
  ui::Div root_element(const RenderLook& look);
  void add_actions(ui::Div& root, ui::WeakEntity<TerminalView> weak);
  ui::Cursor pointer_cursor() const;
  ui::AnyElement status_overlay(const RenderLook& look);
  ui::AnyElement history_banner(const RenderLook& look);
  ui::AnyElement no_pty_panel(const RenderLook& look);
  ui::AnyElement notice_line(const RenderLook& look);
  ui::AnyElement link_menu_card(const RenderLook& look);
  ui::AnyElement find_bar_card(ui::Window& window, const RenderLook& look);

  const TerminalView& v_;
};

}  // namespace desktop::terminal
