// What holds the window's keyboard over the panes (key_holders.cpp): the
// window's nested part that reads the menus, lists and cards of its parts
// and gives a key to the one open, or to none.
#pragma once

#include <optional>
#include <string_view>

#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

struct Workspace::KeyHolders {
  struct Holder;
  // The list, menu, popup or card that takes the window's keys now: the
  // open one whose field or card has the keyboard, else the topmost open
  // one; none while nothing is open. Its name: "pane-window-list",
  // "rename-card", ...
  static const Holder* of(const Workspace& w, const ui::Window& win, ui::App& app);
  static std::optional<std::string_view> name(const Workspace& w, const ui::Window& win,
                                              ui::App& app);
  // Whether that holder's field or card has the keyboard.
  static bool card_has_keyboard(const Workspace& w, const ui::Window& win, ui::App& app);
  // A key while one is open: true when it goes no further.
  static bool hold_key(Workspace& w, const ui::KeyDownEvent& e, ui::Window& win, Cx& cx);
};

}  // namespace desktop::workspace
