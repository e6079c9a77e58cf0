/*
 * Keeps the strip's drag and bounds records between frames; the const methods can write because
 * the layout and the maps are mutable.
 */
#include "desktop/workspace/window_strip.h"

namespace desktop::workspace {

std::vector<size_t> WindowStrip::lay_out(const std::vector<std::string>& keys,
                                         std::optional<size_t> active) const {
  return layout_strip(*bounds_, layout_, keys, {}, active);
}

bool WindowStrip::tab_dragged(size_t over, std::optional<size_t> dragged) {
  auto before = tab_drag_over_;
  if (!dragged) {
    // Only the tab that holds the bar can clear it, so a late leave of another tab changes
    // nothing.
    if (tab_drag_over_ && tab_drag_over_->first == over) tab_drag_over_.reset();
  } else {
    tab_drag_over_ = std::make_pair(over, *dragged);
  }
  return before != tab_drag_over_;
}

const ui::BoundsHandle& WindowStrip::split_bounds(const std::string& key) const {
  // Creates the entry on first use; map nodes stay put, so the returned reference survives later
  // inserts.
  auto& bounds = split_bounds_[key];
  if (!bounds) bounds = std::make_shared<ui::BoundsRecord>();
  return bounds;
}

void WindowStrip::keep_pane_bars(const std::set<uint32_t>& panes) {
  std::erase_if(pane_bars_, [&](const auto& bar) { return !panes.contains(bar.first); });
}

const ui::BoundsRecord* WindowStrip::drawn_split(const std::string& key) const {
  // Looks up without inserting, unlike `split_bounds`.
  auto it = split_bounds_.find(key);
  return it == split_bounds_.end() || !it->second ? nullptr : it->second.get();
}

}  // namespace desktop::workspace
