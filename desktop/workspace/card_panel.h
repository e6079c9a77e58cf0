// The panel every card of the window draws in: width, padding, corners,
// border, shadows, a column; a press inside stays inside.
#pragma once

#include <string>

#include "desktop/theme/palette.h"
#include "desktop/ui/element.h"

namespace desktop::workspace {

ui::Div card_panel(std::string id, float width, const theme::Palette& p);

}  // namespace desktop::workspace
