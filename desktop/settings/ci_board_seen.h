// Whether a share has shown this process a CI board: the settings page
// offers its "GitHub CI" switch only from then on. Absent at start, set
// once by the window's CI board task, never cleared. UI thread only.
#pragma once

namespace desktop::ui {
class App;
}  // namespace desktop::ui

namespace desktop::settings {

struct CiBoardSeen {
  bool seen = false;
};

bool ci_board_seen(ui::App& app);
// Sets the flag (when not yet set) and redraws the windows.
void mark_ci_board_seen(ui::App& app);

}  // namespace desktop::settings
