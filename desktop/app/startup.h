// Start-up: the routine the UI runs once (settings, keymap, application
// handlers, menus, the first window, or quitting), the opening of a program
// window with its shared options, and the application-wide handlers.
#pragma once

#include <optional>
#include <string>

#include "desktop/ui/geometry.h"

namespace desktop::ui {
class App;
struct DisplayInfo;
}  // namespace desktop::ui

namespace desktop::app {

inline constexpr const char* kAppId = "dev.quorvel.Terminal";
inline constexpr const char* kWindowTitle = "Quorvel";
inline constexpr const char* kHelpSite = "https://quorvel.example";
inline constexpr ui::Size kMinWindowSize{640, 400};

struct WindowPlacement {
  ui::Bounds bounds;
  bool maximized = false;
  std::optional<std::string> display;
};

// 1280 x 800 centred on the primary display; at (0, 0) without one.
WindowPlacement default_placement(const std::optional<ui::DisplayInfo>& primary);
// The placement window.json keeps (on its display, its size clamped to the
// minimum and the display), else `fallback`.
WindowPlacement load_window_placement(const WindowPlacement& fallback);

// Opens a window of the program with a workspace as its root; false (and
// one error record) when the platform refuses.
bool open_window(ui::App& app, const WindowPlacement& placement);

// quit_after_vault_flush and the other application-wide handlers.
void install_app_handlers(ui::App& app);
void quit_after_vault_flush(ui::App& app);

// The start-up routine, run once on the UI thread.
void run_app_startup(ui::App& app);

// Queued window work: rebuild the menus, redraw a view after the update.
void rebuild_menus_later(ui::App& app);
// The check whether the local qv can do project files, its answer kept in
// the File menu.
void start_project_support(ui::App& app);

}  // namespace desktop::app
