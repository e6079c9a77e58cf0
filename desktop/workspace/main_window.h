// Which window is the main one: the oldest open workspace window. Only it
// writes tabs.json and window.json, so a second window never wipes the
// first one's tabs; when it closes, the role passes to the next.
#pragma once

#include <cstdint>
#include <optional>

#include "desktop/ui/app.h"

namespace desktop::workspace {

class Workspace;

// Registers the window; true when it is the main window.
bool claim_main_window(ui::App& app, uint64_t window, ui::WeakEntity<Workspace> workspace);
// Forgets the window; the next registered one becomes the main window.
void release_main_window(ui::App& app, uint64_t window);
// The workspace that is now the main window, other than `except`.
std::optional<ui::Entity<Workspace>> next_main_window(ui::App& app, uint64_t except);

}  // namespace desktop::workspace
