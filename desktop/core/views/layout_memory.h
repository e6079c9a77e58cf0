// Pane layouts remembered per multiplexer window: where layouts.json lies and
// what to do with a window's layout just read.
#pragma once

#include <optional>
#include <string>

#include "desktop/core/local/mux.h"
#include "desktop/records/layouts.h"

namespace desktop::core {

// <home>/desktop/layouts.json. Creates nothing.
std::string layouts_json_path();

// The layout the workspace last saw on a window.
struct SeenLayout {
  std::string layout;
  uint16_t width = 0;
  uint16_t height = 0;
};

struct LayoutAction {
  enum class Kind { Nothing, Remember, PutBack };
  Kind kind = Kind::Nothing;
  // Remember: the present layout, panes and window size; put back: the
  // saved layout whose text goes back onto the window.
  records::SavedLayout layout;
};

// Nothing for a zoomed window, one not as wide as its client, or one taller
// than the client or 3 or more rows shorter. Seen at this size: remember a
// changed text. Otherwise a saved layout of as many panes goes back unless
// its text is the present one; without one, remember.
LayoutAction decide_layout_action(const WindowLayout& reading,
                                  const std::optional<SeenLayout>& seen,
                                  const std::optional<records::SavedLayout>& saved);

}  // namespace desktop::core
