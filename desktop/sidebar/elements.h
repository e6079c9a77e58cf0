// Small pieces the sidebar's rows (and the window's other bars) draw: the
// icons of commands and operating systems by asset path, and the flat and
// pill buttons and the "Offline" badge in the palette's colours.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/theme/icons.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/element.h"

namespace desktop::sidebar {

// "cmdicon/<name>.svg" for a name of 1-40 characters of a-z, 0-9 and "-":
// the name when the table has it, else "generic"; nothing for any other
// name. An empty table (it did not load) gives "generic" for every valid
// name.
std::optional<std::string> command_icon_path(std::string_view name, const theme::IconTable& table);
std::optional<std::string> command_icon_path(std::string_view name);
// "os/<id>.svg" when the table has the id, else "os/generic.svg".
std::string os_icon_path(std::string_view id, const theme::IconTable& table);
std::string os_icon_path(std::string_view id);

// The command's icon, size px square in `color`; none for an invalid name.
ui::AnyElement command_icon(std::string_view name, float size, ui::Hsla color);
// The 14 px icon of an OS id; "wsl" is the Linux icon with a small Windows
// one at its lower right.
ui::AnyElement os_icon_element(std::string_view id, ui::Hsla color);

ui::Div side_button(std::string id, std::string label, const theme::Palette& p);
ui::Div pill_button(std::string id, std::string label, const theme::Palette& p);
ui::Div offline_badge(const theme::Palette& p);

// Whether the pulse of state dots is held still: QUORVEL_REDUCE_MOTION "1"
// or "true" holds it, "0" or "false" lets it run; else the system's
// setting (none is read here, so dots pulse).
bool motion_reduced();
// The last time (Unix ms) a dot pulsed; the window redraws every 50 ms
// while it is at most 150 ms old.
int64_t last_pulse_ms();
// The opacity of a pulsing dot at `t_ms`: full at every multiple of 1.6 s,
// `floor` half way.
float pulse_opacity(int64_t t_ms, float floor);
// A round element as a state dot in `color`: pulsing (all dots in one
// phase) when asked and motion is not reduced, else steady; a dot asked to
// pulse under reduced motion gets a 1.5 px ring instead.
ui::Div agent_state_dot(ui::Div& dot, ui::Hsla color, bool pulse);
// Whether a dot of `color` may pulse on the palette's surfaces, and how
// faint it may get: the lowest opacity (from 0.99 down by 0.01) at which
// it keeps a contrast of 3 on each; none when it misses 3 at 0.99.
std::optional<float> dot_pulse_floor(const theme::Palette& p, ui::Hsla color);
// The state dot on the palette: a pulsing dot fades to its colour's floor;
// a colour that may not pulse, or reduced motion, gives the ring instead.
ui::Div agent_state_dot(ui::Div& dot, ui::Hsla color, bool pulse, const theme::Palette& p);
// The same at a given time (Unix ms).
ui::Div agent_state_dot_at(ui::Div& dot, ui::Hsla color, bool pulse, const theme::Palette& p,
                           int64_t t_ms);
// The row with the tree's guide lines in front: a vertical line 8.5 px in
// (ending below the elbow for the last sibling) and an elbow to 2 px past
// the indent; rows deeper than 4 levels are returned as they are.
ui::Div tree_connector(ui::Div row, float indent, unsigned depth, bool last, bool tall,
                       ui::Hsla line);
// The "?" of a question badge on `fill`: white or black, whichever has the
// higher contrast with it (ties black).
ui::Hsla question_mark_color(ui::Hsla fill);
// The 14 px round "?" with its tooltip, on the palette's question colour
// (its warning text colour).
ui::Div question_badge(std::string id, std::string tooltip, const theme::Palette& p);
// The small documents button of a session or window row: the
// "generic-docs" icon at 12 px, with its tooltip (24.72 px wide in the
// rows' budgets).
ui::Div docs_icon_button(std::string id, std::string tooltip, const theme::Palette& p);
// A tooltip builder of one or more lines of text, wrapped at 280 px.
std::function<ui::AnyElement(ui::Window&, ui::App&)> tip(std::string text);

}  // namespace desktop::sidebar
