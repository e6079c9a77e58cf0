#include "desktop/terminal/view/settings.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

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

namespace {
std::shared_mutex features_mu;
std::vector<std::string>& features() {
  static std::vector<std::string> list;
  return list;
}
}  // namespace

bool feature_disabled(std::string_view name) {
  std::shared_lock lock(features_mu);
  return std::find(features().begin(), features().end(), name) != features().end();
}

void set_disabled_features(std::vector<std::string> names) {
  std::unique_lock lock(features_mu);
  features() = std::move(names);
}

}  // namespace desktop::terminal
