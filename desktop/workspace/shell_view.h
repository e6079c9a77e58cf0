// The window's root until the workspace comes: the title bar and an empty
// body painted with the palette. It answers the window actions that need
// nothing of the workspace (minimize, zoom, full screen, close).
#pragma once

#include <string>

#include "desktop/ui/app.h"
#include "desktop/ui/element.h"

namespace desktop::ui {
class Window;
}

namespace desktop::workspace {

struct ShellView {
  ui::FocusHandle focus;
  // The title bar's text: the program's name.
  std::string title;
  ui::AnyElement render(ui::Window& window, ui::Context<ShellView>& cx);
};

}  // namespace desktop::workspace
