// A share pane as a path that acts on it later captured it when it began.
#pragma once

#include <cstdint>
#include <string>

#include "desktop/workspace/saved_panes.h"

namespace desktop::workspace {

// It acts on that pane while the pane still shows the same session through
// the same view, and on nothing once it is gone.
struct PaneRef {
  uint32_t id = 0;
  SavedTarget target;
  std::string session;
  std::string client_name;
};

}  // namespace desktop::workspace
