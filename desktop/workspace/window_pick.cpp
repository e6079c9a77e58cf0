/*
 * Keeps at most one unsent pick in an optional that the caller owns: picking overwrites it,
 * renaming rewrites it only when one is set, and taking it leaves it empty.
 */
#include "desktop/workspace/window_pick.h"

#include <utility>

namespace desktop::workspace {

std::optional<WindowPick> pick_window(std::optional<WindowPick>& pending, bool connected,
                                      int64_t index, std::optional<std::string> pane) {
  if (connected) return WindowPick{index, std::nullopt, std::move(pane)};
  pending = WindowPick{index, std::nullopt, std::move(pane)};
  return std::nullopt;
}

bool rename_into_pick(std::optional<WindowPick>& pending, int64_t index, std::string name) {
  if (!pending) return false;
  // With window 3 and pane %7 waiting, renaming 3 keeps %7, while renaming 4 leaves no pane.
  auto pane = pending->index == index ? pending->pane : std::nullopt;
  pending = WindowPick{index, std::move(name), std::move(pane)};
  return true;
}

std::optional<WindowPick> take_window_pick(std::optional<WindowPick>& pending) {
  return std::exchange(pending, std::nullopt);
}

}  // namespace desktop::workspace
