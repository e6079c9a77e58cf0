// What a click on a pane's bar asks of the window. The bars' drawing
// (strip_view.cpp, pane_menu.cpp) changes nothing itself: each click comes
// back to the window as one of these values through `StripWindow`, and the
// window's one handler takes every kind (a kind it does not take fails to
// build).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "desktop/records/json_value.h"
#include "desktop/sidebar/agent_map.h"
#include "desktop/sidebar/sidebar_model.h"
#include "desktop/workspace/known_machines.h"
#include "desktop/workspace/part_reach.h"
#include "desktop/workspace/saved_panes.h"
#include "desktop/workspace/window_faces.h"

namespace desktop::ui {
class App;
}  // namespace desktop::ui

namespace desktop::workspace {

namespace bar_click {
// A pane action on the pane's session: a split, the zoom, a new window, a
// window picked.
struct Action {
  std::string action;
  std::optional<records::Json> arg;
};
// That agent of the session shown as chat in the pane.
struct ShowAgent {
  std::string agent;
};
// The pane switched between its terminal and its agent's chat.
struct SwitchChat {};
// The menu of a bar too narrow for its controls, opened or closed.
struct ToggleMenu {};
// The session's graph tab, pointed at its current window.
struct OpenGraph {
  SavedTarget target;
  std::string session;
  std::optional<int64_t> window;
};
struct Compose {};
// The session beside, as another view; the pane's own view closed (the
// session keeps running).
struct ViewBeside {};
struct CloseView {};
// A window of the strip opened for renaming (a second click on it), or
// closed (always asking first).
struct RenameWindow {
  int64_t index = 0;
  std::string name;
};
struct CloseWindow {
  std::string id;
  std::string name;
};
// A local shell's bar: a new shell beside it, and its close.
struct ShellBeside {
  bool column = false;
};
struct CloseShell {};
}  // namespace bar_click

using BarClickKind =
    std::variant<bar_click::Action, bar_click::ShowAgent, bar_click::SwitchChat,
                 bar_click::ToggleMenu, bar_click::OpenGraph, bar_click::Compose,
                 bar_click::ViewBeside, bar_click::CloseView, bar_click::RenameWindow,
                 bar_click::CloseWindow, bar_click::ShellBeside, bar_click::CloseShell>;

// A click on pane `pane`'s bar; with `takes_pane` that pane becomes its
// tab's focused one first (the keyboard stays where it was).
struct PaneBarClick {
  uint32_t pane = 0;
  bool takes_pane = false;
  BarClickKind what;
};

}  // namespace desktop::workspace
