// A tmux window picked for a pane before the pane's terminal connected: it
// is kept (a later pick replaces it) and sent once the terminal connects,
// and a rename saved meanwhile rides along with it instead of going out on
// its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace desktop::workspace {

struct WindowPick {
  int64_t index = 0;
  // The window's new name, when a rename was saved before the pane connected.
  std::optional<std::string> name;
  // The tmux pane of that window to make active, on this machine.
  std::optional<std::string> pane;
  friend bool operator==(const WindowPick&, const WindowPick&) = default;
};

// A pick of window `index` (and of its tmux pane `pane`): what to send now
// ("goto-window"), or none when the pane is not connected yet and keeps the
// pick for later.
std::optional<WindowPick> pick_window(std::optional<WindowPick>& pending, bool connected,
                                      int64_t index,
                                      std::optional<std::string> pane = std::nullopt);

// A rename of window `index` saved for the pane: when the pane still holds
// a pick, the pick becomes that window with the new name and true says
// nothing is sent now (a pane picked in another window is dropped); false:
// send the rename.
bool rename_into_pick(std::optional<WindowPick>& pending, int64_t index, std::string name);

// The pane's terminal connected: the pick to send, taken out of the pane
// so that it goes once.
std::optional<WindowPick> take_window_pick(std::optional<WindowPick>& pending);

}  // namespace desktop::workspace
