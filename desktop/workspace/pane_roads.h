// Which road a pane action takes for the focused pane: the window itself
// for a local shell, this machine's tmux on the share's socket for a
// session of this machine (selecting and resizing), the share's POST
// /api/action for any session. No window here: the workspace carries out
// what `pane_road` answers (poll.cpp), and its table of cases is the
// action × pane kind table.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/json_value.h"
#include "desktop/records/sessions.h"

namespace desktop::workspace {

enum class PaneKind {
  None,         // no focused pane (no tab, a view tab, no panes)
  LocalShell,   // a shell of this machine without tmux
  ThisMachine,  // a session of this machine whose share record is known
  ThisMachineNoRecord,
  OtherMachine,  // a session of another machine of the account
};

enum class PaneAction {
  NextWindow,
  PrevWindow,
  NewWindow,
  SplitRight,
  SplitDown,
  Zoom,
  Goto,
  NextPane,
  PrevPane,
  PaneUp,
  PaneLeft,
  PaneDown,
  PaneRight,
  ResizeLeft,
  ResizeRight,
  ResizeUp,
  ResizeDown,
  ClosePane,
  RenameWindow,
};

struct PaneRoad {
  enum class Kind {
    Nothing,
    Shell,         // the window: `command` ("next-pane", "prev-pane",
                   // "new-window", "split-down", "split-right", "close-pane",
                   // "goto-tab" with `tab`)
    Mux,           // this machine's tmux: `mux` (the pane's view as target)
    Share,         // POST /api/action: `action`, `arg`
    PreviousPane,  // the share's panes read, then select-pane of the one before
    ClosePreview,  // the close question first (close_flow.cpp)
    Rename,        // the rename card for the pane's active window
    NoResize,      // logged: another machine's panes are not resized from here
  };
  Kind kind = Kind::Nothing;
  std::string command;
  size_t tab = 0;
  std::vector<std::string> mux;
  std::string action;
  std::optional<records::Json> arg;
  bool flash = false;  // the pane active afterwards is highlighted
};

// `n`: Goto's position (0 for alt-1); `tabs`: the window's tab count;
// `view`: the pane's view session "<session>__<client>" (one argument).
PaneRoad pane_road(PaneAction action, PaneKind kind,
                   const std::vector<records::WindowInfo>& windows, size_t n, size_t tabs,
                   const std::string& view);

// The pane before the active one among a window's panes, wrapping from the
// first to the last; none when none is active or there is one pane only.
std::optional<std::string> previous_pane(const std::vector<std::string>& panes,
                                         const std::optional<std::string>& active);

}  // namespace desktop::workspace
