// The window's sidebar as drawn into its body, with its rows' actions
// bound to this window (sidebar.cpp).
#pragma once

#include "desktop/ui/element.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

// The sidebar column at its rem size (sidebarFontSize / 0.875).
ui::AnyElement render_window_sidebar(Workspace& w, Workspace::Cx& cx);

}  // namespace desktop::workspace
