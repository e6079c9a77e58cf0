// A tab dragged out of the strip: the window it is dropped on, or the
// bounds of the window of its own that it opens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/ui/geometry.h"

namespace desktop::workspace {

// An open workspace window, in the order the windows were opened.
struct WindowSpot {
  uint64_t handle = 0;
  ui::Bounds bounds;  // screen coordinates
  std::optional<std::string> display;
};

// The first window other than `self`, in open order, on the same display
// (or, without one, on none either) whose bounds hold the drop point, edges
// included: of two overlapping windows the older one takes the tab.
std::optional<uint64_t> drop_window(const std::vector<WindowSpot>& open, uint64_t self,
                                    const std::optional<std::string>& display, ui::Point drop);

// The torn-off tab's window: the source window's size, each side at most
// the display's, with its corner 140 px left of and 14 px above the drop
// point, kept on the display.
ui::Bounds torn_off_bounds(ui::Point drop, ui::Size window, ui::Bounds display);

}  // namespace desktop::workspace
