// The restore card over the whole window: what a machine's snapshot from
// before its restart holds, and the choice to restore it or start fresh.
#pragma once

#include "desktop/ui/element.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

// Drawn while the window shows a restore prompt. Neither its backdrop nor
// Escape closes it: only its buttons and Enter answer it.
ui::AnyElement render_restore_card(Workspace& w, Workspace::Cx& cx);

}  // namespace desktop::workspace
