// The split layout of a terminal tab: leaves are pane ids, splits share
// their length among their kids by float shares. The tree operations keep
// the invariants of README.md (sizes and kids of equal length; equal shares
// after an insertion; the removed share spread over the rest).
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace desktop::workspace {

struct PaneTree;
struct PaneLeaf {
  uint32_t id = 0;
  friend bool operator==(const PaneLeaf&, const PaneLeaf&) = default;
};
struct PaneSplit {
  std::vector<float> sizes;
  std::vector<PaneTree> kids;
  bool column = false;  // kids stacked top to bottom
  friend bool operator==(const PaneSplit&, const PaneSplit&) = default;
};
struct PaneTree {
  std::variant<PaneLeaf, PaneSplit> v;
  friend bool operator==(const PaneTree&, const PaneTree&) = default;

  static PaneTree leaf(uint32_t id) { return PaneTree{PaneLeaf{id}}; }
  static PaneTree split(bool column, std::vector<float> sizes, std::vector<PaneTree> kids) {
    return PaneTree{PaneSplit{std::move(sizes), std::move(kids), column}};
  }
  bool is_leaf() const { return std::holds_alternative<PaneLeaf>(v); }
  const PaneSplit* as_split() const { return std::get_if<PaneSplit>(&v); }
  PaneSplit* as_split() { return std::get_if<PaneSplit>(&v); }
};

// Puts B next to A (before it when `before`): a leaf A becomes a two-way
// split; A's split of the same orientation takes B as a kid and equal
// shares; otherwise the kids are tried in order. False when A is absent.
bool insert_pane_beside(PaneTree& tree, uint32_t a, uint32_t b, bool column, bool before);
// Removes the leaf; its share is spread evenly over its siblings and a split
// left with one kid becomes that kid. A lone leaf is never removed.
bool remove_pane_from_layout(PaneTree& tree, uint32_t id);
// Every split's kids take 1/n each.
void equalize_split_sizes(PaneTree& tree);
// Leaf ids in layout order.
std::vector<uint32_t> collect_leaf_ids(const PaneTree& tree);
// The pane `step` places from the focused one in layout order, wrapping (a
// focused pane not in the list counts as the first); none with fewer than
// two panes.
std::optional<uint32_t> cycled_pane(const std::vector<uint32_t>& order, uint32_t focused,
                                    int64_t step);
// The pane that takes the focus when the focused pane `closed` goes: the
// one before it in layout order (`order`, taken before the close), else the
// one after it; none when it had no neighbour.
std::optional<uint32_t> focus_after_close(const std::vector<uint32_t>& order, uint32_t closed);
// The share a split's kid i of n is drawn with: its size, else 1/n when the
// sizes stop short, never below 0.05.
float split_kid_basis(const std::vector<float>& sizes, size_t i, size_t n);
// The split at the end of `path` (kid indexes from the root), if it is one.
PaneSplit* split_at(PaneTree& tree, const std::vector<size_t>& path);
const PaneSplit* split_at(const PaneTree& tree, const std::vector<size_t>& path);

// The smallest share a divider drag leaves a kid.
inline constexpr float kMinPaneShare = 0.08f;
// The sizes of a split whose divider k (between kids k and k + 1) moved
// `delta` of the split's length since the drag began with `start`: the two
// kids trade share, neither going below kMinPaneShare; the rest keep theirs.
// None when there is no such divider.
std::optional<std::vector<float>> dragged_sizes(const std::vector<float>& start, size_t k,
                                                float delta);

}  // namespace desktop::workspace
