/*
 * Builds interface elements that take their colours and scale from the terminal's scheme rather
 * than the window's theme. on_terminal_element puts a theme derived by on_terminal_theme in the
 * global's place while the child is built, then restores the old one.
 */
#include "desktop/terminal/view/overlay.h"

#include "desktop/terminal/view/settings.h"
#include "desktop/theme/palette.h"

namespace desktop::terminal {

namespace {

ui::Hsla hsla(Rgb c, float alpha = 1) {
  return ui::to_hsla(ui::Rgba{c.r / 255.f, c.g / 255.f, c.b / 255.f, alpha});
}

// p = 0 gives bg and 1 gives fg; from 0 to 255, 0.05 gives 12.75, rounded to 13.
Rgb blend(Rgb bg, Rgb fg, float p) {
  auto ch = [p](uint8_t b, uint8_t f) {
    return uint8_t(std::lround(float(b) + p * (float(f) - float(b))));
  };
  return {ch(bg.r, fg.r), ch(bg.g, fg.g), ch(bg.b, fg.b)};
}

uint32_t packed(Rgb c) {
  return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
}

}  // namespace

ui::kit::Theme on_terminal_theme(const ui::kit::Theme& window_theme, const TerminalScheme& s) {
  // Starts as a copy, so fields not set below keep the window's values.
  ui::kit::Theme t = window_theme;
  t.dark = s.appearance == Appearance::Dark;
  t.background = t.popover = hsla(s.background);
  t.foreground = hsla(s.foreground);
  t.secondary = hsla(blend(s.background, s.foreground, 0.05f));
  t.list_hover = hsla(blend(s.background, s.foreground, 0.08f));
  t.border = hsla(blend(s.background, s.foreground, 0.14f));
  t.muted_foreground =
      theme::mix_until_contrast(packed(s.background), packed(s.foreground), 0.62f, 4.5f);
  t.caret = hsla(s.cursor);
  t.selection = hsla(s.selection, 0.6f);
  // ANSI colours 4, 1 and 2 are conventionally blue, red and green.
  t.accent = hsla(s.ansi[4]);
  t.danger = hsla(s.ansi[1]);
  t.success = hsla(s.ansi[2]);
  return t;
}

float on_terminal_rem(float font_size) {
  // Size 13 gives a rem of 16, and 26 gives 32.
  return font_size * 16.0f / 13.0f;
}

ui::AnyElement on_terminal_element(ui::App& app, const std::function<ui::AnyElement()>& child) {
  ui::kit::theme(app);  // makes the global when there is none
  auto* global = app.try_global<ui::kit::Theme>();
  ui::kit::Theme terminal = on_terminal_theme(*global, current_scheme());
  // Swapped in place, not set: the window's theme comes back unannounced.
  std::swap(*global, terminal);
  // The child must read the theme during this call; afterwards the global is the window's again.
  ui::AnyElement content = child();
  std::swap(*global, terminal);
  return ui::div()
      .size_full()
      .rem_size(on_terminal_rem(terminal_settings(app).font_size))
      .child(std::move(content));
}

}  // namespace desktop::terminal
