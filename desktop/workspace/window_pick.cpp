#include "desktop/workspace/window_pick.h"

#include <utility>

namespace desktop::workspace {

std::optional<WindowPick> pick_window(std::optional<WindowPick>& pending, bool connected,
                                      int64_t index) {
  if (connected) return WindowPick{index, std::nullopt};
  pending = WindowPick{index, std::nullopt};
  return std::nullopt;
}

bool rename_into_pick(std::optional<WindowPick>& pending, int64_t index, std::string name) {
  if (!pending) return false;
  pending = WindowPick{index, std::move(name)};
  return true;
}

std::optional<WindowPick> take_window_pick(std::optional<WindowPick>& pending) {
  return std::exchange(pending, std::nullopt);
}

}  // namespace desktop::workspace
