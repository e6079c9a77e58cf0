// Kept pane sizes: what the window does with the tmux window layout just
// read behind one of its panes of this machine: remember it in
// layouts.json, put a remembered one back, or nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "desktop/core/local/mux.h"
#include "desktop/core/views/layout_memory.h"
#include "desktop/workspace/layouts_file.h"

namespace desktop::workspace {

// The layout last seen behind a pane in this run, under its window's key
// "<session>/<window id>".
struct LayoutSeen {
  std::string key;
  core::SeenLayout layout;
};

// One read: the pane's session and terminal size (cells) when it was asked,
// and the layout tmux answered (none when the read failed).
struct PaneSizeRead {
  std::string session;
  uint16_t columns = 0;
  uint16_t rows = 0;
  std::optional<core::WindowLayout> layout;
};

struct PaneSizeStep {
  enum class Kind { Forget, Nothing, Store, PutBack };
  Kind kind = Kind::Forget;
  std::string key;
  // Store: the layout stored under the key; put back: the text that goes
  // onto the window.
  records::SavedLayout layout;
  // What the pane has seen after this step (none: forgotten).
  std::optional<LayoutSeen> seen;
};

// Only a window that is not zoomed and fills the tmux client, whose size is
// the pane's terminal (a resize still on its way counts as not seen), is
// looked at. After a put back the pane has seen the window at its present
// size, so that what tmux made of the layout (and any drag after it) is
// remembered at the next read rather than put back again and again.
PaneSizeStep pane_size_step(const PaneSizeRead& read, const std::optional<LayoutSeen>& seen,
                            const SavedLayouts& layouts);

}  // namespace desktop::workspace
