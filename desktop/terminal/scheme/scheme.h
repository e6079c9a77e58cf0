// Terminal colour schemes: the four built-ins, the custom themes the user
// imported (or the account brought), their JSON form, the process-wide
// current and custom schemes, and the colour of a palette index.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/core/account/custom_theme.h"
#include "desktop/terminal/vt/cell.h"

namespace desktop::terminal {

enum class Appearance { Dark, Light };

inline constexpr int kUiSlots = 18;
// The UI colour keys, in slot order.
extern const std::array<std::string_view, kUiSlots> kUiColorKeys;
enum UiSlot {
  kUiBackground,
  kUiSidebar,
  kUiPanel,
  kUiBorder,
  kUiHover,
  kUiSelection,
  kUiText,
  kUiMutedText,
  kUiAccent,
  kUiAgent,
  kUiSuccess,
  kUiError,
  kUiCoordinator,
  kUiWorker,
  kUiTeam,
  kUiSubagent,
  kUiSession,
  kUiWarning,
};

struct TerminalScheme {
  // Texts that stay valid for the whole run.
  std::string_view id;
  std::string_view name;
  Appearance appearance = Appearance::Dark;
  Rgb background, foreground, cursor, selection;
  std::array<Rgb, 16> ansi{};
  std::array<std::optional<Rgb>, kUiSlots> ui{};
};

// A custom theme (the settings' and the account's form) is the desktop
// core's, with its JSON form, its reader and its colour rules.
using CustomTheme = core::CustomTheme;
using core::custom_theme_json;
using core::is_theme_color_key;
using core::missing_required_colors;
using core::parse_custom_theme;
using core::parse_hex_color;
using core::strip_control_chars;

// Lookups.
TerminalScheme terminal_scheme_by_name(std::string_view name);
std::vector<TerminalScheme> all_terminal_schemes();
// Replaces the custom schemes with these themes, converted in order.
void register_custom_schemes(const std::vector<CustomTheme>& themes);

// The scheme in use: "quorvel" until the theme is first applied.
TerminalScheme current_scheme();
void set_current_scheme(const TerminalScheme& scheme);

std::string hex_color(Rgb c);  // "#rrggbb", lower case
inline Rgb rgb_of(core::Rgb c) {
  return {c.r, c.g, c.b};
}

TerminalScheme resolve_scheme(TerminalScheme scheme);
TerminalScheme custom_theme_to_scheme(const CustomTheme& theme);
// "Selection Color", else the background mixed 25 % toward the foreground.
Rgb custom_theme_selection(const CustomTheme& theme);
// The same rule on the colours by key: "Selection Color" when they have it;
// else a quarter of the way from "Background Color" (black when missing) to
// "Foreground Color" (white).
core::Rgb scheme_selection_color(const std::map<std::string, core::Rgb>& colours);

// The colour of a terminal palette index for a scheme: ANSI 0-15, the
// 6x6x6 cube, the grey ramp, foreground (256, 267), background (257),
// cursor (258), the dim colours (259-266, 268).
Rgb palette_rgb(const TerminalScheme& scheme, uint16_t index);

// Stores a text for the rest of the run (equal texts are stored once).
std::string_view intern_text(std::string_view text);

}  // namespace desktop::terminal
