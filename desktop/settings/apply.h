// The settings in force and the one routine that changes them after start:
// an outside edit of the file taken first, a change on a copy, then (only
// when something changed) the file saved,
// the copy installed, the theme and fonts applied again and every window
// redrawn. Applying the theme picks the terminal scheme, makes it the
// current scheme and restyles the kit from the scheme's interface colours.
// UI thread only.
#pragma once

#include <string>

#include "desktop/core/settings/settings_changes.h"
#include "desktop/core/settings/settings_file.h"
#include "desktop/terminal/scheme/scheme.h"
#include "desktop/ui/appearance.h"
#include "desktop/ui/kit.h"

namespace desktop::ui {
class App;
class Window;
}  // namespace desktop::ui

namespace desktop::settings {

using core::Settings;

// The settings in force; the defaults until some are installed.
const Settings& settings(ui::App& app);
// At start, before the first window: the loaded record, and the theme.
// From then on settings.json is looked at every second: a change made to
// it from outside is taken as the program's own (`take_outside_settings`).
void install_settings(ui::App& app, core::LoadedSettings loaded);
// The same for a record not read from the file just now (the file's stamp
// as it stands is the one seen).
void install_settings(ui::App& app, Settings settings);

// When settings.json is no longer the file the program last read or wrote:
// it is read again and what it holds put in force (theme, fonts, every
// window redrawn). A file that does not read keeps what is in force and is
// not written over until it reads again. Gives whether the settings in
// force changed.
bool take_outside_settings(ui::App& app);

// The routine. Gives whether the settings changed (and were saved,
// installed, applied and drawn).
bool update_settings(ui::App& app, const core::SettingsChange& change);

// `window` is the window being opened (its appearance decides "system"),
// or none after a change (the system's appearance at that moment).
void apply_theme(ui::App& app, ui::Window* window);

// Whether the interface is light: `appearance`, or for "system" the given
// window's or system's look.
bool interface_is_light(core::Appearance appearance, ui::WindowAppearance system);
// The settings' theme, "quorvel" becoming "light" in a light interface.
std::string scheme_id_for(const Settings& settings, bool light);
// The kit's theme restyled from the scheme's twelve interface colours: the
// light or dark base by the scheme, the interface fonts, the monospace
// family.
ui::kit::Theme kit_theme_of(const terminal::TerminalScheme& scheme, const std::string& mono_family);

// Counters the tests read: how often the theme was applied and windows
// were asked to redraw by the routine.
struct ApplyCounters {
  int theme_applied = 0;
  int redraws = 0;
};
ApplyCounters apply_counters(ui::App& app);

}  // namespace desktop::settings
