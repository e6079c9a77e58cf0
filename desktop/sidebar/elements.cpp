#include "desktop/sidebar/elements.h"

#include "desktop/ui/vector_icon.h"

namespace desktop::sidebar {

using namespace ui;

namespace {

bool valid_icon_name(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

std::optional<std::string> command_icon_path(std::string_view name, const theme::IconTable& table) {
  if (!valid_icon_name(name)) return std::nullopt;
  std::string_view known = table.contains(name) ? name : std::string_view("generic");
  return "cmdicon/" + std::string(known) + ".svg";
}

std::optional<std::string> command_icon_path(std::string_view name) {
  return command_icon_path(name, theme::command_icons());
}

std::string os_icon_path(std::string_view id, const theme::IconTable& table) {
  std::string_view known = table.contains(id) ? id : std::string_view("generic");
  return "os/" + std::string(known) + ".svg";
}

std::string os_icon_path(std::string_view id) {
  return os_icon_path(id, theme::os_icons());
}

AnyElement command_icon(std::string_view name, float size, Hsla color) {
  auto path = command_icon_path(name);
  if (!path) return {};
  return svg_icon(*path).size(px(size)).color(color);
}

AnyElement os_icon_element(std::string_view id, Hsla color) {
  if (id != "wsl") return svg_icon(os_icon_path(id)).size(px(14)).color(color);
  return div()
      .relative_pos()
      .w(px(14))
      .h(px(14))
      .flex_shrink_0()
      .child(svg_icon(os_icon_path("linux")).size(px(14)).color(color))
      .child(div().absolute().right(px(-3)).bottom(px(-2)).child(
          svg_icon(os_icon_path("windows")).size(px(7)).color(color)));
}

Div side_button(std::string id, std::string label, const theme::Palette& p) {
  Div b = div();
  b.id(std::move(id))
      .text_size(rems(0.75f))
      .text_color(p.muted_text)
      .rounded(6)
      .py(rems(0.25f))
      .px_(rems(0.5f))
      .mx(rems(0.5f))
      .cursor(Cursor::Pointer)
      .whitespace_nowrap()
      .hover(StyleRefinement{.background = p.hover, .text_color = p.text})
      .child(text(std::move(label)));
  return b;
}

Div pill_button(std::string id, std::string label, const theme::Palette& p) {
  Div b = div();
  b.id(std::move(id))
      .text_size(rems(0.875f))
      .text_color(p.text)
      .bg(p.panel)
      .border(1)
      .border_color(p.border)
      .rounded(6)
      .py(rems(0.25f))
      .px_(rems(0.75f))
      .my(rems(0.25f))
      .mx(rems(0.75f))
      .cursor(Cursor::Pointer)
      .whitespace_nowrap()
      .hover(StyleRefinement{.background = p.hover})
      .child(text(std::move(label)));
  return b;
}

Div offline_badge(const theme::Palette& p) {
  Hsla warn = p.warning_text;
  Div b = div();
  b.id("offline-badge")
      .flex_row()
      .items_center()
      .gap(rems(0.375f))
      .py(rems(0.125f))
      .px_(rems(0.5f))
      .border(1)
      .border_color(warn)
      .rounded(6)
      .text_size(rems(0.75f))
      .text_color(warn)
      .child(div().w(px(7)).h(px(7)).rounded(9999).bg(warn))
      .child(text("Offline"));
  return b;
}

}  // namespace desktop::sidebar
