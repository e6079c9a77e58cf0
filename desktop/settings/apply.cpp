#include "desktop/settings/apply.h"

#include "desktop/core/settings/settings_file.h"
#include "desktop/ui/app.h"
#include "desktop/ui/window.h"

namespace desktop::settings {

namespace {

ui::Hsla hsla(terminal::Rgb c) {
  return ui::rgb((uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | uint32_t(c.b));
}

ApplyCounters& counters(ui::App& app) {
  if (auto* c = app.try_global<ApplyCounters>()) return *c;
  app.set_global(ApplyCounters{});
  return app.global<ApplyCounters>();
}

// settings.json as the program last read or wrote it, and the look at the
// file that notices a person's edit from outside.
struct SettingsFileSeen {
  core::SettingsStamp stamp;
  ui::Task watch;
};

constexpr auto kWatchPeriod = std::chrono::milliseconds(1000);

SettingsFileSeen& file_seen(ui::App& app) {
  if (auto* s = app.try_global<SettingsFileSeen>()) return *s;
  app.set_global(SettingsFileSeen{});
  return app.global<SettingsFileSeen>();
}

// The record in force replaced: the theme and fonts applied again and every
// window redrawn.
void put_in_force(ui::App& app, Settings next) {
  app.set_global(std::move(next));
  apply_theme(app, nullptr);
  for (ui::Window* w : app.windows()) w->invalidate();
  ++counters(app).redraws;
}

}  // namespace

const Settings& settings(ui::App& app) {
  if (auto* s = app.try_global<Settings>()) return *s;
  static const Settings defaults = core::default_settings();
  return defaults;
}

void install_settings(ui::App& app, Settings s) {
  install_settings(app, core::LoadedSettings{std::move(s), core::settings_stamp()});
}

void install_settings(ui::App& app, core::LoadedSettings loaded) {
  app.set_global(std::move(loaded.settings));
  apply_theme(app, nullptr);
  SettingsFileSeen& seen = file_seen(app);
  seen.stamp = loaded.stamp;
  seen.watch = app.interval(kWatchPeriod, [](ui::App& a) { take_outside_settings(a); });
}

bool take_outside_settings(ui::App& app) {
  SettingsFileSeen& seen = file_seen(app);
  if (core::settings_stamp() == seen.stamp) return false;
  core::LoadedSettings loaded = core::load_settings_stamped();
  seen.stamp = loaded.stamp;
  const Settings& now = settings(app);
  if (loaded.settings.save_disabled) {
    // A file that does not read as it stands (an edit half made): what is
    // in force stays, and nothing is written over the file until it reads
    // again.
    if (now.save_disabled) return false;
    Settings held = now;
    held.save_disabled = true;
    app.set_global(std::move(held));
    return false;
  }
  if (core::settings_eq(loaded.settings, now)) return false;
  put_in_force(app, std::move(loaded.settings));
  return true;
}

bool update_settings(ui::App& app, const core::SettingsChange& change) {
  // A change made from outside since the last look is the base of this one,
  // never written over.
  take_outside_settings(app);
  auto next = core::settings_after(settings(app), change);
  if (!next) return false;
  // Saved before it is installed; a failed save is silent and the change
  // holds in memory all the same.
  if (auto saved = core::save_settings_stamped(*next)) file_seen(app).stamp = *saved;
  put_in_force(app, std::move(*next));
  return true;
}

bool interface_is_light(core::Appearance appearance, ui::WindowAppearance system) {
  switch (appearance) {
    case core::Appearance::Light:
      return true;
    case core::Appearance::Dark:
      return false;
    case core::Appearance::System:
      break;
  }
  return ui::is_light(system);
}

std::string scheme_id_for(const Settings& s, bool light) {
  if (s.theme == "quorvel" && light) return "light";
  return s.theme;
}

ui::kit::Theme kit_theme_of(const terminal::TerminalScheme& scheme,
                            const std::string& mono_family) {
  bool light = scheme.appearance == terminal::Appearance::Light;
  ui::kit::Theme t = light ? ui::kit::Theme::light_default() : ui::kit::Theme::dark_default();
  t.font_size = 13;
  t.font_family = "Geist";
  t.mono_font_family = mono_family;
  auto ui_colour = [&](int slot) {
    const auto& c = scheme.ui[static_cast<size_t>(slot)];
    return c ? std::optional<ui::Hsla>(hsla(*c)) : std::nullopt;
  };
  auto set = [&](int slot, std::initializer_list<ui::Hsla*> roles) {
    if (auto c = ui_colour(slot))
      for (ui::Hsla* role : roles) *role = *c;
  };
  set(terminal::kUiBackground, {&t.background});
  set(terminal::kUiSidebar, {&t.sidebar});
  set(terminal::kUiPanel, {&t.popover, &t.secondary});
  set(terminal::kUiBorder, {&t.border});
  set(terminal::kUiHover, {&t.list_hover});
  set(terminal::kUiSelection, {&t.selection});
  set(terminal::kUiText, {&t.foreground});
  set(terminal::kUiMutedText, {&t.muted_foreground});
  set(terminal::kUiAccent, {&t.accent, &t.caret});
  set(terminal::kUiAgent, {&t.agent});
  set(terminal::kUiSuccess, {&t.success});
  set(terminal::kUiError, {&t.danger});
  // Text on the primary colour: black on a light accent, white otherwise.
  if (auto accent = ui_colour(terminal::kUiAccent))
    t.primary_foreground = accent->l > 0.6f ? ui::black() : ui::white();
  return t;
}

void apply_theme(ui::App& app, ui::Window* window) {
  // Linux gives a window no look of its own: an opening window has the
  // system's.
  (void)window;
  Settings copy = settings(app);
  terminal::register_custom_schemes(core::custom_themes_of(copy.themes));
  bool light = interface_is_light(copy.appearance, ui::system_appearance());
  terminal::set_current_scheme(terminal::terminal_scheme_by_name(scheme_id_for(copy, light)));
  terminal::TerminalScheme current = terminal::current_scheme();
  app.set_global(kit_theme_of(current, copy.font_family));
  ++counters(app).theme_applied;
}

ApplyCounters apply_counters(ui::App& app) {
  return counters(app);
}

}  // namespace desktop::settings
