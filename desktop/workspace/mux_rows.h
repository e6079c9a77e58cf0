// The panes of a tmux window as a terminal view draws them in UI mode, read
// from `list-panes -F` with kPaneRowFormat.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "base/layout_title.h"
#include "desktop/terminal/view/terminal_view.h"

namespace desktop::workspace {

inline constexpr const char* kPaneRowFormat =
    "#{pane_id} #{pane_left} #{pane_top} #{pane_width} #{pane_height} #{pane_active} "
    "#{window_zoomed_flag}";

struct MuxRows {
  std::vector<terminal::PaneRow> rows;
  bool zoomed = false;
  friend bool operator==(const MuxRows&, const MuxRows&) = default;
};

// The title a view session in UI mode has tmux give its client, which
// tells of each new layout as tmux draws it (base/layout_title.h).
using base::kLayoutTitle;
using base::kLayoutTitlePrefix;

// The panes such a title names (none: another title, or one that does not
// read); at most kMaxLayoutPanes of them.
inline constexpr size_t kMaxLayoutPanes = 512;
std::optional<MuxRows> parse_layout_title(std::string_view title);

// One line a pane; a line that does not read is skipped.
MuxRows parse_pane_rows(std::string_view list_panes);

// The panes the window shows: while one is zoomed, only it (the others keep
// their old places in tmux's list but are not on the screen, so they get no
// close marks or dividers).
std::vector<terminal::PaneRow> shown_pane_rows(std::vector<terminal::PaneRow> rows, bool zoomed);

}  // namespace desktop::workspace
