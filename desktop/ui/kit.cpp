/*
 * Builds the kit's colours and components by composing Div elements, and keeps no state between
 * builds. The theme lives in the app's globals and is read through theme() while a component is
 * being built. A control with a value is given its present one by the caller, hands the opposite
 * to its callback, and shows it once the caller stores it and builds the element again. Shared
 * looks sit in helpers: the title bar makes its buttons through one function, both tooltips start
 * from one panel, and the chart frame asks chart_tick_positions which labels to place.
 */
#include "desktop/ui/kit.h"

#include <fmt/format.h>

#include "desktop/ui/text_input.h"
#include "desktop/ui/window.h"

namespace desktop::ui::kit {

// The dark palette is the set of member initialisers in Theme, so changing an initialiser changes
// this theme.
Theme Theme::dark_default() {
  return Theme{};
}

Theme Theme::light_default() {
  // Starts from the dark values. The fonts and primary_foreground are not set below and stay
  // shared by both themes; a new colour slot keeps its dark value here until it gets a line too.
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
  // A theme set before init is kept. The key bindings have no such test and are installed at each
  // call.
  if (!app.has_global<Theme>()) app.set_global(Theme::dark_default());
  bind_input_keys(app);
}

const Theme& theme(App& app) {
  // Lets a component be built before init has run: the first use installs the dark theme. The
  // builders here use the reference only during the build, and no callback captures it.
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
        // Calling an empty std::function throws, so a button without an action tests for it first.
        if (f) f(cx);
      })
      .child(text(std::move(label)));
  return d;
}

Div small_button(App& app, std::string id, std::string label, ButtonStyle style, bool disabled,
                 std::function<void(EventContext&)> on_click) {
  const Theme& th = theme(app);
  Div b = div();
  b.id(std::move(id))
      .flex_row()
      .flex_shrink_0()
      .items_center()
      .justify_center()
      .px_(px(8))
      .h(px(22))
      .rounded(4)
      .border(1)
      .text_size(px(12))
      .whitespace_nowrap();
  // Colours and border come after the shared layout because they override it: Ghost sets the
  // border back to 0. Outlined and Ghost have no fill, so what lies behind them shows until the
  // hover fill appears. Each style adds its hover only when enabled, so a disabled button does not
  // react to the pointer.
  switch (style) {
    case ButtonStyle::Primary:
      b.bg(th.accent).border_color(th.accent).text_color(th.primary_foreground);
      if (!disabled) b.hover(StyleRefinement{.background = th.accent.alpha(0.9f)});
      break;
    case ButtonStyle::Default:
      b.bg(th.secondary).border_color(th.border).text_color(th.foreground);
      if (!disabled) b.hover(StyleRefinement{.background = th.list_hover});
      break;
    case ButtonStyle::Outlined:
      b.border_color(th.border).text_color(th.foreground);
      if (!disabled) b.hover(StyleRefinement{.background = th.list_hover});
      break;
    case ButtonStyle::Danger:
      b.bg(th.danger).border_color(th.danger).text_color(white());
      if (!disabled) b.hover(StyleRefinement{.background = th.danger.alpha(0.9f)});
      break;
    case ButtonStyle::Ghost:
      b.border(0).text_color(th.foreground);
      if (!disabled) b.hover(StyleRefinement{.background = th.list_hover});
      break;
  }
  if (disabled) {
    // on_click is dropped here rather than tested at click time. The id stays, so a disabled
    // button can still be found.
    b.opacity(0.5f);
  } else {
    b.cursor(Cursor::Pointer)
        .on_click([f = std::move(on_click)](const ClickEvent&, EventContext& cx) {
          if (f) f(cx);
        });
  }
  b.child(text(std::move(label)));
  return b;
}

Div switch_control(App& app, std::string id, bool on, bool disabled,
                   std::function<void(bool, EventContext&)> on_change) {
  const Theme& th = theme(app);
  Div knob = div();
  // A radius of half the side, 6 of 12, makes the knob a circle; the track's 9 of 18 rounds its
  // ends the same way.
  knob.w(px(12)).h(px(12)).rounded(6).bg(on ? th.primary_foreground : th.foreground);
  Div track = div();
  track.id(std::move(id))
      .flex_row()
      .flex_shrink_0()
      .items_center()
      .w(px(30))
      .h(px(18))
      .px_(px(2))
      .rounded(9)
      .border(1)
      .border_color(on ? th.accent : th.border)
      .bg(on ? th.accent : th.secondary)
      .justify(on ? Justify::End : Justify::Start)
      .child(std::move(knob));
  if (disabled) {
    track.opacity(0.5f);
  } else {
    track.cursor(Cursor::Pointer)
        .on_click([on, f = std::move(on_change)](const ClickEvent&, EventContext& cx) {
          // `on` is the value from the build. Two clicks without a rebuild between them report the
          // same new value.
          if (f) f(!on, cx);
        });
  }
  return track;
}

Div check_box(App& app, std::string id, std::string label, bool checked,
              std::function<void(bool, EventContext&)> on_change) {
  const Theme& th = theme(app);
  Div box = div();
  // The box id is made from `id` before the row below moves it away; the other order would leave
  // "-box" with an unspecified prefix. The box has no handler of its own: a click on it reaches
  // the row's.
  box.id(id + "-box")
      .flex_shrink_0()
      .items_center()
      .justify_center()
      .w(px(14))
      .h(px(14))
      .rounded(3)
      .border(1)
      .border_color(checked ? th.accent : th.border)
      .bg(checked ? th.accent : th.secondary)
      .text_color(th.primary_foreground)
      .text_size(px(11));
  // The box has a fixed size, so the label does not shift when the mark comes and goes.
  if (checked) box.child(text("\u2713"));
  Div row = div();
  row.id(std::move(id))
      .flex_row()
      .items_center()
      .gap(px(6))
      .cursor(Cursor::Pointer)
      .child(std::move(box))
      .child(text(std::move(label)))
      .on_click([checked, f = std::move(on_change)](const ClickEvent&, EventContext& cx) {
        if (f) f(!checked, cx);
      });
  return row;
}

namespace {
// Stops the left press from reaching the title bar, which would otherwise start a window move, or
// zoom on a double click. `act` is called without a test, so it must not be empty, and the window
// must outlive the button.
Div window_button(std::string id, std::string glyph, const Theme& th,
                  std::function<void(Window&)> act, Window* w) {
  Div b = div();
  b.id(std::move(id))
      .w(px(36))
      .h_full()
      .flex_shrink_0()
      .items_center()
      .justify_center()
      .text_color(th.muted_foreground)
      .hover(StyleRefinement{.background = th.list_hover, .text_color = th.foreground})
      .on_mouse_down(MouseButton::Left,
                     [](const MouseDownEvent&, EventContext& cx) { cx.stop_propagation(); })
      .on_click([w, act = std::move(act)](const ClickEvent&, EventContext&) { act(*w); })
      .child(text(std::move(glyph)));
  return b;
}
}  // namespace

Div title_bar(Window& window, std::string id, float height, AnyElement content) {
  const Theme& th = theme(window.app());
  Window* w = &window;
  Div bar = div();
  // The content may shrink to nothing (min_w 0) while the buttons do not shrink, so a long tab
  // strip cannot push them out of the bar.
  bar.id(std::move(id))
      .flex_row()
      .items_center()
      .w_full()
      .h(px(height))
      .flex_shrink_0()
      .on_mouse_down(MouseButton::Left,
                     [w](const MouseDownEvent& e, EventContext&) {
                       // Decided at the press: the first press of a double click already starts a
                       // move, and the second, with a count of 2, zooms.
                       if (e.click_count == 2)
                         w->zoom();
                       else
                         w->start_system_move();
                     })
      .child(div().id("title-bar-content").flex_1().min_w(px(0)).h_full().child(std::move(content)))
      .child(window_button(
          "title-bar-minimize", "\u2013", th, [](Window& x) { x.minimize(); }, w))
      .child(window_button(
          "title-bar-zoom", "\u25a1", th, [](Window& x) { x.zoom(); }, w))
      .child(window_button(
          "title-bar-close", "\u2715", th, [](Window& x) { x.request_close(); }, w));
  return bar;
}

namespace {
// The look both tooltips share; each caller adds its own rule for wrapping and the text.
Div tooltip_panel(App& app) {
  const Theme& th = theme(app);
  Div d = div();
  d.id("tooltip")
      .px_(px(8))
      .py(px(4))
      .rounded(4)
      .bg(th.popover)
      .border(1)
      .border_color(th.border)
      .text_color(th.foreground)
      .text_size(px(12));
  return d;
}
}  // namespace

AnyElement tooltip_text(App& app, std::string t) {
  return tooltip_panel(app).whitespace_nowrap().child(text(std::move(t)));
}

AnyElement tooltip_lines(App& app, std::string t, float max_width) {
  return tooltip_panel(app).max_w(px(max_width)).child(text(std::move(t)));
}

std::vector<size_t> chart_tick_positions(size_t points, size_t tick_margin) {
  std::vector<size_t> out;
  // A step of 0 would never move the loop below forward.
  if (tick_margin == 0) return out;
  // Counts from 1 and stores from 0: 48 points with a margin of 24 give 23 and 47. Fewer points
  // than the margin give none.
  for (size_t i = tick_margin; i <= points; i += tick_margin) out.push_back(i - 1);
  return out;
}

Div line_chart_frame(App& app, std::string id, const std::vector<std::string>& labels,
                     size_t tick_margin, float height) {
  const Theme& th = theme(app);
  Div frame = div();
  // `id` is passed as a copy because the labels build their own ids from it. The frame is
  // positioned so that its absolute children are placed against it.
  frame.id(id).relative_pos().w_full().h(px(height));
  frame.child(div().absolute().left(px(0)).right(px(0)).top(px(10)).h(px(1)).bg(
      th.border.alpha(th.border.a * 0.5f)));
  frame.child(div().absolute().left(px(0)).right(px(0)).bottom(px(18)).h(px(1)).bg(th.border));
  size_t n = labels.size();
  // With a single label n - 1 is 0, so the middle is used instead of dividing. For 48 labels,
  // position 23 lies at 23 / 47, about 0.49, and 47 at 1.
  for (size_t i : chart_tick_positions(n, tick_margin)) {
    // The label ends at its point: x = i / (n - 1) of the width.
    float at = n < 2 ? 0.5f : static_cast<float>(i) / static_cast<float>(n - 1);
    // Placed by its right edge, so the text's width need not be known: the last label has a right
    // offset of 0 and ends at the frame's edge.
    frame.child(div()
                    .id(fmt::format("{}-x-{}", id, i))
                    .absolute()
                    .bottom(px(2))
                    .right(relative(1 - at))
                    .text_size(px(10))
                    .text_color(th.muted_foreground)
                    .whitespace_nowrap()
                    .child(text(labels[i])));
  }
  return frame;
}

}  // namespace desktop::ui::kit
