/*
 * Changes and queries the tree of splits behind a terminal tab. Insertion and removal search it
 * recursively, edit it in place, stop at the first match and tell whether there was one. The focus
 * helpers work on a flat list of ids in layout order, as collect_leaf_ids gives it, and the size
 * helpers on one split's shares.
 */
#include "desktop/workspace/pane_tree.h"

#include <algorithm>

namespace desktop::workspace {

namespace {
// False for a split even when the pane lies somewhere below it, so callers test direct kids only.
bool is_leaf_id(const PaneTree& t, uint32_t id) {
  const auto* l = std::get_if<PaneLeaf>(&t.v);
  return l && l->id == id;
}
}  // namespace

bool insert_pane_beside(PaneTree& tree, uint32_t a, uint32_t b, bool column, bool before) {
  if (auto* leaf = std::get_if<PaneLeaf>(&tree.v)) {
    if (leaf->id != a) return false;
    std::vector<PaneTree> kids;
    if (before)
      kids = {PaneTree::leaf(b), PaneTree::leaf(a)};
    else
      kids = {PaneTree::leaf(a), PaneTree::leaf(b)};
    // This replaces the variant that `leaf` points into, so `leaf` must not be read after it.
    tree = PaneTree::split(column, {0.5f, 0.5f}, std::move(kids));
    return true;
  }
  auto& split = std::get<PaneSplit>(tree.v);
  // Tried before the recursion: going down first would turn leaf A into a nested split of the same
  // orientation instead of adding a kid here.
  if (split.column == column && !split.kids.empty()) {
    for (size_t i = 0; i < split.kids.size(); ++i) {
      if (!is_leaf_id(split.kids[i], a)) continue;
      size_t at = before ? i : i + 1;
      split.kids.insert(split.kids.begin() + static_cast<ptrdiff_t>(at), PaneTree::leaf(b));
      // Counted after the insertion, so two kids become three with 1/3 each, and earlier uneven
      // shares are given up.
      float share = 1.0f / static_cast<float>(split.kids.size());
      split.sizes.assign(split.kids.size(), share);
      return true;
    }
  }
  for (auto& kid : split.kids)
    if (insert_pane_beside(kid, a, b, column, before)) return true;
  return false;
}

bool remove_pane_from_layout(PaneTree& tree, uint32_t id) {
  auto* split = tree.as_split();
  if (!split) return false;
  bool removed = false;
  for (size_t i = 0; i < split->kids.size(); ++i) {
    if (!is_leaf_id(split->kids[i], id)) continue;
    split->kids.erase(split->kids.begin() + static_cast<ptrdiff_t>(i));
    float x = 0;
    if (i < split->sizes.size()) {
      x = split->sizes[i];
      split->sizes.erase(split->sizes.begin() + static_cast<ptrdiff_t>(i));
    }
    if (!split->sizes.empty()) {
      // Removing the last of {0.5, 0.3, 0.2} adds 0.2 / 2 = 0.1 to each of the others: {0.6, 0.4}.
      float add = x / static_cast<float>(split->sizes.size());
      for (float& s : split->sizes) s += add;
    }
    removed = true;
    break;
  }
  if (!removed)
    for (auto& kid : split->kids)
      if (remove_pane_from_layout(kid, id)) {
        removed = true;
        break;
      }
  if (!removed) return false;
  if (split->kids.size() == 1) {
    // Moved out first, because the kid lives inside the tree that the next line overwrites. A
    // nested split collapses into its own slot, so the parent's sizes still match.
    PaneTree only = std::move(split->kids[0]);
    tree = std::move(only);
  }
  return true;
}

void equalize_split_sizes(PaneTree& tree) {
  auto* split = tree.as_split();
  if (!split) return;
  size_t n = split->kids.size();
  if (n == 0)
    split->sizes.assign(1, 1.0f);
  else
    split->sizes.assign(n, 1.0f / static_cast<float>(n));
  for (auto& kid : split->kids) equalize_split_sizes(kid);
}

std::optional<uint32_t> cycled_pane(const std::vector<uint32_t>& order, uint32_t focused,
                                    int64_t step) {
  if (order.size() < 2) return std::nullopt;
  auto it = std::find(order.begin(), order.end(), focused);
  auto n = static_cast<int64_t>(order.size());
  int64_t at = it == order.end() ? 0 : it - order.begin();
  // Adding n brings a negative remainder back into range: with three panes, from 0 by -1, -1 + 3
  // gives 2, the last.
  return order[static_cast<size_t>(((at + step) % n + n) % n)];
}

std::optional<uint32_t> focus_after_close(const std::vector<uint32_t>& order, uint32_t closed) {
  auto it = std::find(order.begin(), order.end(), closed);
  if (it == order.end()) return std::nullopt;
  if (it != order.begin()) return *(it - 1);
  if (it + 1 != order.end()) return *(it + 1);
  return std::nullopt;
}

float split_kid_basis(const std::vector<float>& sizes, size_t i, size_t n) {
  float share = i < sizes.size() ? sizes[i] : 1.f / float(std::max<size_t>(n, 1));
  // A NaN share is drawn at the least too.
  return share >= 0.05f ? share : 0.05f;
}

std::vector<uint32_t> collect_leaf_ids(const PaneTree& tree) {
  std::vector<uint32_t> out;
  auto walk = [&](auto& self, const PaneTree& t) -> void {
    if (const auto* l = std::get_if<PaneLeaf>(&t.v)) {
      out.push_back(l->id);
      return;
    }
    for (const auto& k : std::get<PaneSplit>(t.v).kids) self(self, k);
  };
  walk(walk, tree);
  return out;
}

const PaneSplit* split_at(const PaneTree& tree, const std::vector<size_t>& path) {
  const PaneTree* t = &tree;
  for (size_t i : path) {
    const auto* s = t->as_split();
    if (!s || i >= s->kids.size()) return nullptr;
    t = &s->kids[i];
  }
  return t->as_split();
}

PaneSplit* split_at(PaneTree& tree, const std::vector<size_t>& path) {
  // The cast only takes off the const added for the shared lookup; the caller's tree is not const.
  return const_cast<PaneSplit*>(split_at(static_cast<const PaneTree&>(tree), path));
}

std::optional<std::vector<float>> dragged_sizes(const std::vector<float>& start, size_t k,
                                                float delta) {
  if (k + 1 >= start.size()) return std::nullopt;
  float a = start[k], b = start[k + 1];
  // With {0.5, 0.5} the limits are -0.42 and 0.42, so a delta of 0.9 ends at {0.92, 0.08}. When
  // the two shares add up to less than 0.16, lo exceeds hi, a range std::clamp does not accept.
  float lo = kMinPaneShare - a, hi = b - kMinPaneShare;
  // Already below the minimum on both sides: nothing can move.
  float d = lo > hi ? 0.f : std::clamp(delta, lo, hi);
  std::vector<float> out = start;
  out[k] = a + d;
  out[k + 1] = b - d;
  return out;
}

}  // namespace desktop::workspace
