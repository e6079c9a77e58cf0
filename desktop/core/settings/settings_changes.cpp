/*
 * Applies edits to a settings record in memory. settings_after runs one edit on a copy, pulls
 * three sizes into range and hands the copy back only when it differs, so the record in force
 * stays as it was. The other functions that take a Settings are edits fit to run inside it: they
 * change the record they are given in place, and the font steps leave the limits to it. The custom
 * theme edits turn the stored JSON into usable themes, work on those and write the list back.
 */
#include "desktop/core/settings/settings_changes.h"

#include <algorithm>
#include <cstdint>

namespace desktop::core {

namespace {

std::vector<records::Json> stored_forms(const std::vector<CustomTheme>& themes) {
  std::vector<records::Json> out;
  for (auto& t : themes) out.push_back(custom_theme_json(t));
  return out;
}

}  // namespace

std::optional<Settings> settings_after(const Settings& in_force, const SettingsChange& change) {
  Settings copy = in_force;
  change(copy);
  // Clamping comes before the comparison so that a step past the end counts as no change: at 28,
  // font_bigger gives 29, which becomes 28 again, and the result is none.
  copy.font_size = kFontSizeRange.clamp(copy.font_size);
  copy.line_height = kLineHeightRange.clamp(copy.line_height);
  copy.sidebar_font_size = kSidebarFontSizeRange.clamp(copy.sidebar_font_size);
  if (settings_eq(copy, in_force)) return std::nullopt;
  return copy;
}

void count_ghost_intro(Settings& s) {
  if (s.ghost_intro_seen < UINT32_MAX) ++s.ghost_intro_seen;
}

void cycle_agent_chart_corner(Settings& s) {
  switch (s.agent_chart_corner) {
    case ChartCorner::TopRight:
      s.agent_chart_corner = ChartCorner::BottomRight;
      break;
    case ChartCorner::BottomRight:
      s.agent_chart_corner = ChartCorner::BottomLeft;
      break;
    case ChartCorner::BottomLeft:
      s.agent_chart_corner = ChartCorner::TopLeft;
      break;
    case ChartCorner::TopLeft:
      s.agent_chart_corner = ChartCorner::TopRight;
      break;
  }
}

void font_bigger(Settings& s) {
  s.font_size += 1;
}

void font_smaller(Settings& s) {
  s.font_size -= 1;
}

void font_reset(Settings& s) {
  s.font_size = default_settings().font_size;
}

void remove_custom_theme(Settings& s, std::string_view id) {
  auto themes = custom_themes_of(s.themes);
  std::erase_if(themes, [&](const CustomTheme& t) { return t.id == id; });
  // Writing the list back also drops stored elements that custom_themes_of did not count, even
  // when no theme has this id.
  s.themes = stored_forms(themes);
  if (s.theme == id) s.theme = default_settings().theme;
}

void import_theme_into_settings(Settings& s, const std::vector<CustomTheme>& themes) {
  for (auto& theme : themes) {
    // Read again for each theme, so that a later one sees those already imported.
    auto list = custom_themes_of(s.themes);
    auto same = std::find_if(list.begin(), list.end(),
                             [&](const CustomTheme& t) { return t.id == theme.id; });
    if (same != list.end()) {
      same->name = theme.name;
      same->colors = theme.colors;
      same->appearance = theme.appearance;
    } else {
      list.push_back(theme);
    }
    // The list starts with at most 16 themes, so one append gives at most 17 and one erase is
    // enough.
    if (list.size() > kCustomThemeLimit) list.erase(list.begin());
    s.themes = stored_forms(list);
    s.theme = theme.id;
  }
}

void toggle_entry(std::vector<std::string>& list, std::string_view text) {
  auto it = std::find(list.begin(), list.end(), text);
  if (it != list.end())
    list.erase(it);
  else
    list.emplace_back(text);
}

void store_machine_colors(Settings& s, const std::map<std::string, uint64_t>& colors) {
  for (auto& [name, colour] : colors) s.machine_colors.try_emplace(name, colour);
}

void apply_account_settings(Settings& s, const TerminalSettings& account) {
  s.font_family = account.font_family;
  s.font_size = account.font_size;
  s.line_height = account.line_height;
  s.theme = account.theme;
  s.cursor_blink = account.cursor_blink;
  s.scrollback = account.scrollback;
  s.copy_on_select = account.copy_on_select;
  s.option_as_meta = account.option_as_meta;
  s.cursor = account.cursor == "underline" ? CursorShape::Underline
             : account.cursor == "beam"    ? CursorShape::Beam
                                           : CursorShape::Block;
  s.themes = stored_forms(account.themes);
}

}  // namespace desktop::core
