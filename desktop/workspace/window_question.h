// A question in the window's prompt, whose first answer alone goes on: the
// parts ask it of the window they reach (its `live_window`), and the
// answer comes back through the window's weak handle.
#pragma once

#include <functional>

#include "desktop/workspace/close_text.h"
#include "desktop/workspace/part_reach.h"

namespace desktop::ui {
class Window;
}  // namespace desktop::ui

namespace desktop::workspace {

// Opens the prompt in `window` (none: nothing is asked); `on_first` runs,
// with the workspace if it is still there, only when the first answer is
// chosen.
void ask_user(ui::Window* window, PromptText prompt,
              std::function<void(Workspace&, WorkspaceCx&)> on_first, WorkspaceCx& cx);

}  // namespace desktop::workspace
