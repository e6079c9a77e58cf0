// Small pieces the sidebar's rows (and the window's other bars) draw: the
// icons of commands and operating systems by asset path, and the flat and
// pill buttons and the "Offline" badge in the palette's colours.
#pragma once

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

}  // namespace desktop::sidebar
