// Reading a window layout as tmux reports it in #{window_layout}: the layout
// string ("b25d,80x24,0,0{...}") or a JSON layout document ({"L": {...}}).
// Nothing here changes a layout or keeps state.
#pragma once

#include <optional>
#include <string_view>

namespace qv::tmuxlayout {

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// Where a pane sits and the rectangle of its whole window, in cells.
struct PaneBox {
  int x = 0, y = 0, width = 0, height = 0;
  int window_x = 0, window_y = 0, window_width = 0, window_height = 0;
  bool operator==(const PaneBox&) const = default;
};

// The window's size; 0 by 0 when the layout cannot be read.
WindowSize Size(std::string_view layout);

// The place of pane `pane_id` ("%3") in the layout, or nothing when the layout
// is malformed or does not hold that pane. The checksum is not checked.
std::optional<PaneBox> Pane(std::string_view layout, std::string_view pane_id);

}  // namespace qv::tmuxlayout
