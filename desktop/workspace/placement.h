// window.json: where the first window of the next start opens (display,
// maximized, origin and size). Only the main window writes it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/ui/window.h"

namespace desktop::workspace {

struct Placement {
  std::optional<std::string> display;  // the display's UUID text
  bool maximized = false;
  float x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};

// The window's restored bounds, maximized flag (false when full screen) and
// its display's UUID.
Placement window_placement_of(const ui::Window& window);

std::string render_placement(const Placement& p);
base::Result<Placement> parse_placement(std::string_view bytes);

std::string window_file_path();
bool window_file_exists();
void save_window_placement(const Placement& p);

// How the first window opens.
struct OpeningPlacement {
  bool maximized = false;
  ui::Bounds bounds;
  std::optional<std::string> display;  // the platform's id of the display
  friend bool operator==(const OpeningPlacement&, const OpeningPlacement&) = default;
};

// The first display whose UUID text equals the saved one; with no saved
// display, the first display whose UUID cannot be read.
std::optional<ui::DisplayInfo> find_display_by_uuid(const std::vector<ui::DisplayInfo>& displays,
                                                    const std::optional<std::string>& saved);
// The saved placement on its display, its size raised to `min_size` and then
// lowered to the display's; the default when anything does not fit.
OpeningPlacement place_on_displays(const std::optional<Placement>& saved,
                                   const std::vector<ui::DisplayInfo>& displays,
                                   const ui::Bounds& fallback, ui::Size min_size);
OpeningPlacement load_window_placement(const ui::Bounds& fallback, ui::Size min_size);

}  // namespace desktop::workspace
