// The window's nested part that draws its sidebar (sidebar.cpp): the model
// it draws, read from the record, and the column drawn from it. It records
// only what the sidebar's part keeps of a frame (the blocks it laid out,
// the folds it read; window_sidebar.h).
#pragma once

#include "desktop/sidebar/sidebar_model.h"
#include "desktop/workspace/window_sidebar.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

struct Workspace::SidebarDrawing {
  // What the sidebar draws now.
  static sidebar::SidebarModel model(const Workspace& w, ui::App& app);
  // The sidebar column at its rem size (sidebarFontSize / 0.875).
  static ui::AnyElement render_window_sidebar(const Workspace& w, Cx& cx);
};

}  // namespace desktop::workspace
