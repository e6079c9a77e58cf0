/*
 * Builds the small visual pieces of the sidebar: icons, buttons, badges, agent state dots and the
 * lines that join tree rows. Most functions are pure builders that take a palette or colour and
 * return a fresh element, attaching no click handler. The state dots differ: they consume the dot
 * passed in, read the clock and the environment, and record the time of a pulsing draw in one
 * shared atomic. Icon names become asset paths through a lookup table, with a generic icon for
 * names the table lacks.
 */
#include "desktop/sidebar/elements.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "desktop/ui/kit.h"
#include "desktop/ui/vector_icon.h"

namespace desktop::sidebar {

using namespace ui;

namespace {

// Accepts 1 to 40 lowercase ASCII letters, digits or hyphens. Slashes and dots fail, so an
// accepted name cannot change the directory or extension of a path built from it. Uppercase is
// rejected, not folded.
bool valid_icon_name(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

// Two kinds of miss differ: a malformed name such as "Git" gives nullopt, while a well-formed name
// absent from the table gives "cmdicon/generic.svg".
std::optional<std::string> command_icon_path(std::string_view name, const theme::IconTable& table) {
  if (!valid_icon_name(name)) return std::nullopt;
  std::string_view known = table.contains(name) ? name : std::string_view("generic");
  return "cmdicon/" + std::string(known) + ".svg";
}

std::optional<std::string> command_icon_path(std::string_view name) {
  return command_icon_path(name, theme::command_icons());
}

// Unlike the command lookup this always yields a path, because an id reaches the string only if
// the table contains it.
std::string os_icon_path(std::string_view id, const theme::IconTable& table) {
  std::string_view known = table.contains(id) ? id : std::string_view("generic");
  return "os/" + std::string(known) + ".svg";
}

std::string os_icon_path(std::string_view id) {
  return os_icon_path(id, theme::os_icons());
}

// A malformed name yields an empty element rather than the generic icon.
AnyElement command_icon(std::string_view name, float size, Hsla color) {
  auto path = command_icon_path(name);
  if (!path) return {};
  return svg_icon(*path).size(px(size)).color(color);
}

// "wsl" is drawn as two icons: a 14 px linux one with a 7 px windows one overhanging its lower
// right corner. The relative box is what the absolute child is positioned against.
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

namespace {

// Time of the latest animated draw, 0 until there is one. Relaxed ordering is enough because no
// other data is published through it.
std::atomic<int64_t> g_last_pulse{0};

// A clock set before the epoch reads as 0, so the stored time is never negative.
int64_t wall_ms() {
  auto t = std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return t < 0 ? 0 : t;
}

}  // namespace

// Values other than the four tested, including an empty one or "TRUE", count as not reduced.
bool motion_reduced() {
  // Read on every pulsing draw: a test or the user may change it.
  const char* v = std::getenv("QUORVEL_REDUCE_MOTION");
  if (v) {
    std::string_view s(v);
    if (s == "1" || s == "true") return true;
    if (s == "0" || s == "false") return false;
  }
  // No system setting for animations is read on this platform.
  return false;
}

int64_t last_pulse_ms() {
  return g_last_pulse.load(std::memory_order_relaxed);
}

// One cosine cycle every 1600 ms, scaled to run between floor and 1. With floor 0.35, t = 0 gives
// 1, t = 400 gives 0.675 and t = 800 gives 0.35. The remainder is taken on integers, so large
// epoch times lose no precision.
float pulse_opacity(int64_t t_ms, float floor) {
  double phase = double(t_ms % 1600) / 1600.0;
  double wave = 0.5 * std::cos(2 * std::numbers::pi * phase) + 0.5;
  float f = std::clamp(floor, 0.f, 1.f);
  return std::clamp(f + (1 - f) * float(wave), 0.f, 1.f);
}

// Moves out of the caller's dot, so use only the returned Div afterwards.
Div agent_state_dot(Div& dot, Hsla color, bool pulse) {
  if (!pulse) {
    dot.bg(color);
  } else if (motion_reduced()) {
    // Earlier shadows are dropped so that this still one, at 35% of the colour's alpha, stands
    // alone. The pulse time stays untouched, since nothing animates.
    dot.style.shadows.clear();
    dot.bg(color).shadow(BoxShadow{color.alpha(color.a * 0.35f), {0, 0}, 0, 1.5f});
  } else {
    int64_t t = wall_ms();
    dot.bg(color.alpha(color.a * pulse_opacity(t, 0.35f)));
    g_last_pulse.store(t, std::memory_order_relaxed);
  }
  return std::move(dot);
}

std::optional<float> dot_pulse_floor(const theme::Palette& p, Hsla color) {
  // The same search as a tint's least opacity; the palette keeps it for
  // its accent and info colours.
  return theme::min_tint_alpha(p, color);
}

// Taking t as an argument makes a frame repeatable for a given time. The floor comes from the
// palette and colour instead of a fixed 0.35, and a colour with no floor gets the still shadow
// even when motion is allowed.
Div agent_state_dot_at(Div& dot, Hsla color, bool pulse, const theme::Palette& p, int64_t t) {
  if (!pulse) {
    dot.bg(color);
    return std::move(dot);
  }
  auto floor = dot_pulse_floor(p, color);
  if (floor && !motion_reduced()) {
    dot.bg(color.alpha(color.a * pulse_opacity(t, *floor)));
    g_last_pulse.store(t, std::memory_order_relaxed);
  } else {
    dot.style.shadows.clear();
    dot.bg(color).shadow(BoxShadow{color.alpha(color.a * 0.35f), {0, 0}, 0, 1.5f});
  }
  return std::move(dot);
}

Div agent_state_dot(Div& dot, Hsla color, bool pulse, const theme::Palette& p) {
  return agent_state_dot_at(dot, color, pulse, p, wall_ms());
}

// Past depth 4 the row comes back bare, with neither indent nor lines.
Div tree_connector(Div row, float indent, unsigned depth, bool last, bool tall, Hsla line) {
  if (depth > 4) return row;
  float e = tall ? 17.5f : 12.f;
  Div v = div();
  v.absolute().left(px(8.5f)).top(px(0)).w(px(1)).bg(line);
  // The last row's vertical line stops at the elbow's lower edge: with e = 12 it is 13 px high and
  // the elbow fills the pixel from 12 to 13. Other rows run it to the bottom of the box.
  if (last)
    v.h(px(1 + e));
  else
    v.bottom(px(0));
  Div elbow = div();
  // The elbow ends 2 px past the indent: an indent of 20 gives a width of 13.5, from 8.5 to 22.
  // The minimum of 1 keeps the width positive for small indents.
  elbow.absolute()
      .left(px(8.5f))
      .top(px(e))
      .h(px(1))
      .w(px(std::max(indent + 2 - 8.5f, 1.f)))
      .bg(line);
  Div box = div();
  box.relative_pos()
      .flex_col()
      .pl(px(indent))
      .child(std::move(v))
      .child(std::move(elbow))
      .child(std::move(row));
  return box;
}

// Picks whichever of white or black contrasts more with the fill, ignoring its transparency. At l
// = 0.5 white scores about 1.9 and black 11, so black wins.
Hsla question_mark_color(Hsla fill) {
  // WCAG relative luminance of the fill in 8 bits; a tie goes to black.
  double l = theme::luminance(theme::round8(theme::rgb_of(fill.alpha(1))), theme::kThresholdF32);
  return 1.05 / (l + 0.05) > (l + 0.05) / 0.05 ? white() : black();
}

Div question_badge(std::string id, std::string tooltip, const theme::Palette& p) {
  Hsla fill = p.warning_text;
  Hsla mark = question_mark_color(fill);
  Div b = div();
  b.id(std::move(id))
      .w(px(14))
      .h(px(14))
      .flex_shrink_0()
      .rounded(9999)
      .bg(fill)
      .flex()
      .items_center()
      .justify_center()
      .text_size(px(10))
      .font_weight(700)
      .text_color(mark)
      .tooltip(tip(std::move(tooltip)))
      .child(text("?"));
  return b;
}

Div docs_icon_button(std::string id, std::string tooltip, const theme::Palette& p) {
  Div b = div();
  b.id(std::move(id))
      .flex_shrink_0()
      .flex()
      .items_center()
      .px_(px(4))
      .py(px(2))
      .rounded(4)
      .cursor(Cursor::Pointer)
      .hover(StyleRefinement{.background = p.hover})
      .tooltip(tip(std::move(tooltip)))
      .child(command_icon("generic-docs", 12, p.muted_text));
  return b;
}

// The closure owns its copy of the text, so it can run after the caller's string is gone.
std::function<AnyElement(Window&, App&)> tip(std::string t) {
  return [t = std::move(t)](Window&, App& app) -> AnyElement {
    return kit::tooltip_lines(app, t, 280);
  };
}

}  // namespace desktop::sidebar
