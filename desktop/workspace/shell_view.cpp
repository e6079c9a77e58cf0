/*
 * Draws a title bar over an empty body in the palette's colors and passes four window actions on
 * to the window itself. The actions reach their handlers only while the root has the focus, so a
 * draw that finds it elsewhere asks for it back. Nothing is kept between draws but the focus
 * handle and the title.
 */
#include "desktop/workspace/shell_view.h"

#include "desktop/theme/actions.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/window.h"

namespace desktop::workspace {

ui::AnyElement ShellView::render(ui::Window& window, ui::Context<ShellView>& cx) {
  using namespace ui;
  theme::Palette p = theme::app_palette(cx.app());
  const kit::Theme& th = kit::theme(cx.app());
  // The handlers and the deferred call keep this plain pointer, so they must not run after the
  // window is gone.
  Window* w = &window;
  Div root = div();
  root.id("workspace")
      .track_focus(focus)
      .size_full()
      .flex_col()
      .bg(p.background)
      .text_color(p.text)
      .font_family(th.font_family)
      .text_size(px(th.font_size))
      .on_action<theme::workspace::Minimize>(
          [w](const theme::workspace::Minimize&, EventContext&) { w->minimize(); })
      .on_action<theme::workspace::ZoomWindow>(
          [w](const theme::workspace::ZoomWindow&, EventContext&) { w->zoom(); })
      .on_action<theme::workspace::FullScreen>(
          [w](const theme::workspace::FullScreen&, EventContext&) { w->toggle_fullscreen(); })
      .on_action<theme::workspace::CloseWindow>(
          [w](const theme::workspace::CloseWindow&, EventContext&) { w->close(); })
      .child(div()
                 .id("title-bar")
                 .flex_row()
                 .items_center()
                 .h(px(36))
                 .px_(px(12))
                 .flex_shrink_0()
                 .bg(p.sidebar)
                 .border_b(1)
                 .border_color(p.border)
                 .child(div().id("title").font_weight(600).child(text(title)))
                 .child(div().flex_1())
                 .child(div().id("title-brand").w(px(10)).h(px(10)).rounded(5).bg(p.brand)))
      .child(div()
                 .id("workspace-body")
                 .flex_1()
                 .flex_col()
                 .items_center()
                 .justify_center()
                 .text_color(p.muted_text)
                 .child(text("No sessions open")));
  if (!focus.is_focused(window)) {
    // The root takes the focus so that window-wide keys reach its handlers.
    auto f = focus;
    // The focus moves after this draw and not in the middle of it. The handle is copied because
    // the local one ends with this call. Once the root has the focus, later draws skip this step.
    cx.defer([w, f](ShellView&, Context<ShellView>&) { w->focus(f); });
  }
  return root;
}

}  // namespace desktop::workspace
