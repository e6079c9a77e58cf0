// The title a view session in UI mode has tmux give its client: tmux sets
// it again with every change of the window's layout (a pane killed from
// outside, a split, a resize, a zoom) and of its active pane, in the same
// write as the screen it redraws for it. The layout is the visible one (a
// zoomed window shows one pane). The desktop sets it on this machine's
// views and the share on the views it makes for the desktop of another.
#pragma once

namespace base {

inline constexpr const char* kLayoutTitlePrefix = "quorvel-layout ";
inline constexpr const char* kLayoutTitle =
    "quorvel-layout #{window_visible_layout} #{pane_id} #{window_zoomed_flag}";

}  // namespace base
