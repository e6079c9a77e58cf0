// The fonts the program carries, linked in as constant blocks and
// registered with the text system once at start-up: the terminal group
// (a monospace face in two weights and the Nerd Fonts symbols) and the
// interface group (five Geist styles).
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace desktop::theme {

// The family the terminal grid falls to when the chosen one is not
// installed; the default setting's family ("MesloLGS NF") resolves to it.
inline constexpr std::string_view kCarriedMonoFamily = "DejaVu Sans Mono";
// Powerline and Nerd Fonts icons, which agent prompts draw.
inline constexpr std::string_view kSymbolsFamily = "Pure Nerd Font";
// The interface's family (the kit theme's).
inline constexpr std::string_view kUiFamily = "Geist";

// Regular and Bold of the monospace face, then the symbols.
std::vector<std::span<const unsigned char>> terminal_font_blocks();
// Regular, Medium, SemiBold, Bold, Italic.
std::vector<std::span<const unsigned char>> ui_font_blocks();

// Registers both groups (the terminal's first) and makes the default
// terminal family resolve to the carried ones. A group the text system
// refuses is logged ("bundled font: …", "bundled UI font: …") and text in
// its families falls back to the system's fonts.
void register_bundled_fonts();

}  // namespace desktop::theme
