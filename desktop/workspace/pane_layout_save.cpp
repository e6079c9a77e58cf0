/*
 * Turns a pane tree into its saved form and back by recursing over leaves and splits. Saving drops
 * panes that have no saved form and shrinks the splits around them, while restoring asks the
 * caller to make a pane for each leaf and rebuilds the tree from the new ids. A split's direction
 * is stored negated, `row` against `column`, so both functions flip it and must go on agreeing.
 */
#include "desktop/workspace/pane_layout_save.h"

#include <cmath>

namespace desktop::workspace {

std::optional<SavedNode> saved_pane_layout(const PaneTree& node,
                                           std::span<const PaneSaveInfo> panes, uint32_t focused) {
  if (const auto* leaf = std::get_if<PaneLeaf>(&node.v)) {
    for (const auto& p : panes) {
      if (p.id != leaf->id) continue;
      if (p.local_shell) return std::nullopt;
      return SavedNode{SavedLeaf{p.target, p.session, p.id == focused, p.identity}};
    }
    // A leaf with no entry in `panes` is dropped the same way as a local shell.
    return std::nullopt;
  }
  const auto& split = std::get<PaneSplit>(node.v);
  std::vector<float> sizes;
  std::vector<SavedNode> kids;
  size_t n = std::min(split.sizes.size(), split.kids.size());
  for (size_t i = 0; i < n; ++i) {
    auto kid = saved_pane_layout(split.kids[i], panes, focused);
    if (!kid) continue;
    // Size and kid are pushed together, after the check, so the two lists stay the same length.
    sizes.push_back(split.sizes[i]);
    kids.push_back(std::move(*kid));
  }
  if (kids.empty()) return std::nullopt;
  if (kids.size() == 1) return std::move(kids[0]);
  float sum = 0;
  for (float s : sizes) sum += s;
  bool usable = std::isfinite(sum) && sum > 0;
  for (float& s : sizes) {
    // Kept shares 0.5 and 0.25 sum to 0.75 and save as 2/3 and 1/3.
    s = usable ? s / sum : 1.0f / static_cast<float>(kids.size());
    // A share that is still no number would make the whole file unreadable.
    if (!std::isfinite(s)) usable = false;
  }
  if (!usable) sizes.assign(kids.size(), 1.0f / static_cast<float>(kids.size()));
  return SavedNode{SavedSplit{!split.column, std::move(sizes), std::move(kids)}};
}

PaneTree restore_pane_layout(const SavedNode& saved, const MakePane& make_pane,
                             std::optional<uint32_t>& focused) {
  if (const auto* leaf = std::get_if<SavedLeaf>(&saved.v)) {
    uint32_t id = make_pane(*leaf);
    // When no leaf is saved as focused, `focused` keeps the value the caller gave it.
    if (leaf->focused) focused = id;
    return PaneTree::leaf(id);
  }
  const auto& split = std::get<SavedSplit>(saved.v);
  std::vector<PaneTree> kids;
  kids.reserve(split.kids.size());
  for (const auto& k : split.kids) kids.push_back(restore_pane_layout(k, make_pane, focused));
  std::vector<float> sizes;
  if (split.sizes.size() == kids.size())
    sizes = split.sizes;
  else
    sizes.assign(kids.size(), 1.0f / static_cast<float>(kids.size()));
  return PaneTree::split(!split.row, std::move(sizes), std::move(kids));
}

}  // namespace desktop::workspace
