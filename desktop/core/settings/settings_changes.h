// The changes that pass through the settings update routine, as edits of a
// copy of the settings, and the routine's pure part: apply a change to a
// copy, bring the interface's sizes into range, and tell whether anything
// changed. The part that saves, installs and redraws is the window's
// (desktop/settings).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/core/settings/settings.h"

namespace desktop::core {

using SettingsChange = std::function<void(Settings&)>;

// The copy of `in_force` after `change`, with fontSize, lineHeight and
// sidebarFontSize brought into range; none when it equals `in_force`.
std::optional<Settings> settings_after(const Settings& in_force, const SettingsChange& change);

// ghostIntroSeen + 1, staying at its maximum.
void count_ghost_intro(Settings& s);
// TopRight, BottomRight, BottomLeft, TopLeft, TopRight.
void cycle_agent_chart_corner(Settings& s);
void font_bigger(Settings& s);
void font_smaller(Settings& s);
void font_reset(Settings& s);
// `themes` rewritten from the usable themes without `id`; the theme in use
// falls back to "quorvel" when it was that one.
void remove_custom_theme(Settings& s, std::string_view id);
// Each theme replaces the stored one of its id in its place, or is appended
// (the first dropped past 16); the last becomes the theme in use.
void import_theme_into_settings(Settings& s, const std::vector<CustomTheme>& themes);
// Removes the first entry equal to `text`, or appends it.
void toggle_entry(std::vector<std::string>& list, std::string_view text);
// Adds the names not yet coloured; a name keeps its colour.
void store_machine_colors(Settings& s, const std::map<std::string, uint64_t>& colors);
// The account's part: fonts, theme, cursor ("beam", "underline", anything
// else a block), scrollback, the switches and the custom themes.
void apply_account_settings(Settings& s, const TerminalSettings& account);

}  // namespace desktop::core
