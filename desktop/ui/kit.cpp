#include "desktop/ui/kit.h"

#include "desktop/ui/text_input.h"
#include "desktop/ui/window.h"

namespace desktop::ui::kit {

Theme Theme::dark_default() {
  return Theme{};
}

Theme Theme::light_default() {
  Theme t;
  t.dark = false;
  t.background = rgb(0xffffff);
  t.foreground = rgb(0x1f2328);
  t.muted_foreground = rgb(0x656d76);
  t.border = rgb(0xd0d7de);
  t.popover = rgb(0xf6f8fa);
  t.secondary = rgb(0xf6f8fa);
  t.sidebar = rgb(0xf3f4f6);
  t.list_hover = rgb(0xeaeef2);
  t.selection = rgba(0x0969da40);
  t.accent = rgb(0x0969da);
  t.agent = rgb(0x9a6700);
  t.success = rgb(0x1a7f37);
  t.danger = rgb(0xcf222e);
  t.caret = rgb(0x1f2328);
  return t;
}

void init(App& app) {
  if (!app.has_global<Theme>()) app.set_global(Theme::dark_default());
  bind_input_keys(app);
}

const Theme& theme(App& app) {
  if (!app.has_global<Theme>()) app.set_global(Theme::dark_default());
  return app.global<Theme>();
}

Div button(std::string id, std::string label, std::function<void(EventContext&)> on_click) {
  Div d = div();
  d.id(std::move(id))
      .flex_row()
      .items_center()
      .px_(px(8))
      .py(px(3))
      .rounded(4)
      .cursor(Cursor::Pointer)
      .on_click([f = std::move(on_click)](const ClickEvent&, EventContext& cx) {
        if (f) f(cx);
      })
      .child(text(std::move(label)));
  return d;
}

AnyElement tooltip_text(App& app, std::string t) {
  const Theme& th = theme(app);
  return div()
      .id("tooltip")
      .px_(px(8))
      .py(px(4))
      .rounded(4)
      .bg(th.popover)
      .border(1)
      .border_color(th.border)
      .text_color(th.foreground)
      .text_size(px(12))
      .whitespace_nowrap()
      .child(text(std::move(t)));
}

}  // namespace desktop::ui::kit
