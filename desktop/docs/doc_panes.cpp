/*
 * Keeps the map of panes and the split tree in step: split and close change the tree first and
 * touch the map after the tree has accepted the change. Dragging a divider goes from start_drag
 * through drag_to to end_drag, and drag_to needs the bounds recorded for that split.
 */
#include "desktop/docs/doc_panes.h"

#include <algorithm>

namespace desktop::docs {

DocPanes::DocPanes() {
  panes_.emplace(1, DocPane{});
}

DocPane* DocPanes::find(uint64_t pane) {
  auto it = panes_.find(pane);
  return it == panes_.end() ? nullptr : &it->second;
}

const DocPane* DocPanes::find(uint64_t pane) const {
  auto it = panes_.find(pane);
  return it == panes_.end() ? nullptr : &it->second;
}

bool DocPanes::activate(uint64_t pane) {
  if (active_ == pane) return false;
  active_ = pane;
  return true;
}

std::optional<uint64_t> DocPanes::split(uint64_t pane, SplitDirection direction) {
  // A split takes two ids: the new pane's and the split's own.
  uint64_t n = next_id_;
  // Moved on even when the split then fails, so ids may have gaps. The first split makes pane 2
  // and split 3.
  next_id_ += 2;
  DocPane fresh;
  if (const DocPane* p = find(pane)) {
    fresh.doc_id = p->doc_id;
    fresh.mode = p->mode;
  }
  if (!layout_.split_leaf(pane, direction, n, n + 1)) return std::nullopt;
  panes_.emplace(n, std::move(fresh));
  active_ = n;
  return n;
}

bool DocPanes::close(uint64_t pane) {
  if (!layout_.remove_leaf(pane)) return false;
  panes_.erase(pane);
  // front() has an element, since remove_leaf refuses the last pane.
  if (active_ == pane) active_ = layout_.pane_ids().front();
  return true;
}

bool DocPanes::set_ratio(uint64_t split, float ratio) {
  return layout_.set_split_ratio(split, ratio);
}

ui::BoundsHandle& DocPanes::split_bounds(uint64_t split) {
  return split_bounds_[split];
}

bool DocPanes::end_drag() {
  if (!dragging_) return false;
  dragging_.reset();
  return true;
}

bool DocPanes::drag_to(ui::Point at) {
  if (!dragging_) return false;
  auto cell = split_bounds_.find(*dragging_);
  auto dir = layout_.split_direction_of(*dragging_);
  if (cell == split_bounds_.end() || !dir) return false;
  const ui::Bounds& b = cell->second->bounds;
  // With bounds from x 100 and 400 wide, a point at x 200 gives 0.25. The floor of 1 avoids
  // dividing by zero.
  float ratio = *dir == SplitDirection::Right ? (at.x - b.origin.x) / std::max(b.size.width, 1.0f)
                                              : (at.y - b.origin.y) / std::max(b.size.height, 1.0f);
  return layout_.set_split_ratio(*dragging_, ratio);
}

}  // namespace desktop::docs
