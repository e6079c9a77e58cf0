// The sidebar's element tree: this machine with its share's state, its
// sessions and their windows, the buttons that start sessions and shells,
// the account's other machines, the account area, Settings and the resize
// edge. Built every frame from a `SidebarModel`; every click goes to the
// window through `SidebarActions`. Element ids stay the same from frame to
// frame, so hover and menus carry over.
#pragma once

#include <memory>

#include "desktop/sidebar/sidebar_model.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/element.h"

namespace desktop::sidebar {

// The column, `model.width` wide and full height. The caller gives it the
// rem size font_size / 0.875, so that 0.875 rem is the sidebar's font size.
ui::Div render_sidebar(const SidebarModel& model, std::shared_ptr<SidebarActions> actions,
                       const theme::Palette& p);

// The orchestration badges of a session window, as its row here shows
// them (a worker's coordinator, a team's count, a coordinator's workers),
// appended to `row`; nothing when the window has no agent. For the window
// tabs of other bars.
void window_orch_badges(const AgentWorld& world, const theme::Palette& p,
                        const MachineTarget& machine, const std::string& session, int64_t window,
                        ui::Div& row);

}  // namespace desktop::sidebar
