#include "desktop/terminal/view/settings.h"

#include "desktop/core/settings/settings.h"
#include "desktop/ui/app.h"

namespace desktop::terminal {

TerminalSettings terminal_settings(ui::App& app) {
  TerminalSettings t = core::default_terminal_settings();
  auto* s = app.try_global<core::Settings>();
  if (!s) return t;
  // The custom themes stay out: the terminal reads its scheme elsewhere,
  // and this runs for every frame.
  t.font_family = s->font_family;
  t.font_size = s->font_size;
  t.line_height = s->line_height;
  t.theme = s->theme;
  t.cursor = std::string(core::word_of(s->cursor));
  t.cursor_blink = s->cursor_blink;
  t.scrollback = s->scrollback;
  t.copy_on_select = s->copy_on_select;
  t.option_as_meta = s->option_as_meta;
  return t;
}

}  // namespace desktop::terminal
