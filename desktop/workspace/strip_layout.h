// Which items of a strip (the tab strip, a pane bar's windows) are shown:
// as many as fit by the widths the last layout measured, the active one
// always, with a memory that keeps a strip that had to shrink from growing
// straight back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desktop/ui/element.h"

namespace desktop::workspace {

struct StripState {
  std::optional<size_t> prev_active;
  bool shrunk = false;
  size_t shrunk_from = 0;
  std::vector<std::pair<std::string, bool>> child_keys;  // key, in flow
  std::vector<std::string> prev_tab_keys;
  std::vector<size_t> visible;
  std::optional<float> gap;
  std::unordered_map<std::string, float> widths;
  float container_width = 0;
  bool needs_frame = false;
  // Set by a strip whose items' text is made from their keys alone: there a
  // hidden item is laid out only until its width is known, and all of them
  // once more after a measured width changed (a new font), so that a long
  // list costs a frame only the items it shows.
  bool widths_follow_keys = false;
  bool remeasure = false;
  // The hidden items this frame lays out (invisible, out of flow) to measure.
  std::vector<size_t> measuring;
};

// The overflow button's key: a zero byte and "more", which no tab key is.
inline const std::string kOverflowKey = std::string(1, '\0') + "more";

// The tabs shown, in display order: all when they fit within half a pixel;
// else those that fit in order beside the reserve and the overflow button,
// with the active tab appended (dropping taken ones from the end) when it
// was not among them; none when the active tab alone does not fit beside
// the button (the button's list reaches every tab).
std::vector<size_t> fit_tabs(const std::vector<float>& widths, float available, float gap,
                             float reserve, float more_width, std::optional<size_t> active);

// Reads the last layout's measures from `bounds` (the container and its
// children, in the order of the last frame's child keys) and decides this
// frame's visible list; records this frame's children: the visible ones,
// then `state.measuring`, then the overflow button and the extras.
std::vector<size_t> layout_strip(const ui::BoundsRecord& bounds, StripState& state,
                                 const std::vector<std::string>& keys,
                                 const std::vector<std::string>& extras,
                                 std::optional<size_t> active);

// The pane bar's list of every window: open under one pane's "N more" at
// a time. A click on a pane's button opens it there (moving it from
// another pane), and closes it when it was open there.
struct WindowListState {
  bool open = false;
  uint32_t pane = 0;
  friend bool operator==(const WindowListState&, const WindowListState&) = default;
};
WindowListState window_list_after_click(WindowListState state, uint32_t pane);

// start..end (end excluded) without the indices in `list`.
std::vector<size_t> unmarked_indices(const std::vector<size_t>& list, size_t start, size_t end);

}  // namespace desktop::workspace
