// Widgets over a terminal take the terminal scheme's colours and a rem size
// that follows the terminal font: the kit's theme is swapped while the
// wrapped content is built (colours are chosen when elements are made), and
// the wrapper overrides the rem size for its children.
#pragma once

#include <functional>

#include "desktop/terminal/scheme/scheme.h"
#include "desktop/ui/element.h"
#include "desktop/ui/kit.h"

namespace desktop::terminal {

// The kit theme of a terminal pane.
ui::kit::Theme on_terminal_theme(const ui::kit::Theme& window_theme, const TerminalScheme& scheme);
// Pixels per rem inside a terminal pane: fontSize x 16 / 13.
float on_terminal_rem(float font_size);

ui::AnyElement on_terminal_element(ui::App& app, const std::function<ui::AnyElement()>& child);

}  // namespace desktop::terminal
