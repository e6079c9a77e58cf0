// Which window is the main one: the oldest open workspace window. Only it
// writes tabs.json and window.json, so a second window never wipes the
// first one's tabs; when it closes, the role passes to the next.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "desktop/ui/app.h"
#include "desktop/ui/window.h"

namespace desktop::workspace {

class Workspace;

// Registers the window; true when it is the main window.
bool claim_main_window(ui::App& app, uint64_t window, ui::WeakEntity<Workspace> workspace);
// Forgets the window; the next registered one becomes the main window.
void release_main_window(ui::App& app, uint64_t window);
// The workspace that is now the main window, other than `except`.
std::optional<ui::Entity<Workspace>> next_main_window(ui::App& app, uint64_t except);
// The open workspace windows, oldest first, with their workspaces.
std::vector<std::pair<uint64_t, ui::Entity<Workspace>>> open_workspaces(ui::App& app);

// How a new window of the program opens (the program gives it its title,
// its id and its theme); without one, a plain window. None when it failed.
using WindowOpener = std::function<ui::Window*(ui::App&, ui::WindowOptions)>;
void set_window_opener(ui::App& app, WindowOpener opener);
ui::Window* open_program_window(ui::App& app, ui::WindowOptions options);

}  // namespace desktop::workspace
