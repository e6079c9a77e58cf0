// The component kit on top of the element layer: its theme global (light
// or dark, fonts, colour slots), its initialisation (theme and the input
// bindings), the root element that hosts a window's view, and small
// components (buttons, tooltips, labels).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "desktop/ui/app.h"
#include "desktop/ui/element.h"

namespace desktop::ui {

class Window;

namespace kit {

struct Theme {
  bool dark = true;
  std::string font_family = "sans-serif";
  float font_size = 13;
  std::string mono_font_family = "monospace";
  // Colour slots.
  Hsla background = rgb(0x1e1f22);
  Hsla foreground = rgb(0xdfe1e5);
  Hsla muted_foreground = rgb(0x8c9099);
  Hsla border = rgb(0x3a3d42);
  Hsla popover = rgb(0x2b2d31);
  Hsla secondary = rgb(0x2b2d31);
  Hsla sidebar = rgb(0x18191b);
  Hsla list_hover = rgb(0x33363b);
  Hsla selection = rgba(0x3d6fd666);
  Hsla accent = rgb(0x5b9cf5);              // the primary colour
  Hsla primary_foreground = rgb(0xffffff);  // text on the primary colour
  Hsla agent = rgb(0xe0b55c);
  Hsla success = rgb(0x4fc16b);
  Hsla danger = rgb(0xe5534b);
  Hsla caret = rgb(0xdfe1e5);

  static Theme dark_default();
  static Theme light_default();
};

// Installs the theme global (dark) and the kit's key bindings. Runs once
// per application, before the program's own bindings.
void init(App& app);
const Theme& theme(App& app);

// A clickable label with an id; `on_click` runs with the app.
Div button(std::string id, std::string label, std::function<void(EventContext&)> on_click);
// The window's own title bar, `height` pixels high: a drag area that hands
// the window's move to the system and zooms it on a double click, holding
// `content` (the tab strip) and, at its end, the window buttons
// ("title-bar-minimize", "title-bar-zoom", "title-bar-close"; close asks
// the window's should-close hooks). An element inside that takes presses
// of its own stops their propagation, so that a tab is not a handle.
Div title_bar(Window& window, std::string id, float height, AnyElement content);

// Small buttons: filled in the primary colour, the default (secondary
// fill), an outline, the danger fill, or bare text; a disabled one is faded
// and takes no clicks.
enum class ButtonStyle { Primary, Default, Outlined, Danger, Ghost };
Div small_button(App& app, std::string id, std::string label, ButtonStyle style, bool disabled,
                 std::function<void(EventContext&)> on_click);

// A switch: a track with a knob at its end when on. A click hands the new
// value to `on_change`; a disabled one is faded and takes no clicks.
Div switch_control(App& app, std::string id, bool on, bool disabled,
                   std::function<void(bool, EventContext&)> on_change);

// A check box with its label: a click on either hands the new value to
// `on_change`; the box shows a check mark while checked (`<id>-box`).
Div check_box(App& app, std::string id, std::string label, bool checked,
              std::function<void(bool, EventContext&)> on_change);

// A tooltip body: a small panel with the text, one line a "\n".
AnyElement tooltip_text(App& app, std::string text);
// A tooltip of several lines: its "\n" break lines, and lines longer than
// `max_width` px wrap.
AnyElement tooltip_lines(App& app, std::string text, float max_width);

// A line chart's frame over `labels`, one a point: the plot's top and zero
// lines (10 px below the top, 18 px above the bottom) and, in the band
// below, the labels of the points whose position counted from 1 is a
// multiple of `tick_margin`, each ending at its point. `height` px high,
// the full width; a canvas of the same size goes on top of it.
Div line_chart_frame(App& app, std::string id, const std::vector<std::string>& labels,
                     size_t tick_margin, float height);
// Which labels the frame shows: positions (from 0) of every tick_margin-th.
std::vector<size_t> chart_tick_positions(size_t points, size_t tick_margin);

}  // namespace kit
}  // namespace desktop::ui
