// The window's nested part that fills its status bar (status_tabs.cpp):
// what the bar draws now, read from the record, and the roads of its
// clicks, which change only the status part and open tabs through the view
// tabs' part.
#pragma once

#include "desktop/status/status_bar.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

struct Workspace::StatusDrawing {
  static status::StatusBarInput input(const Workspace& w, Cx& cx);
};

}  // namespace desktop::workspace
