// A terminal tab's pane tree to and from its saved form in tabs.json.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "desktop/workspace/pane_tree.h"
#include "desktop/workspace/saved_tabs.h"

namespace desktop::workspace {

// What saving needs of a pane.
struct PaneSaveInfo {
  uint32_t id = 0;
  SavedTarget target;
  std::string session;
  bool local_shell = false;
  SessionIdentity identity;
};

// The saved tree, or none when no pane under the node has a saved form
// (local shells have none). A split keeping one kid saves as that kid; the
// kept kids' shares are divided by their sum, and shares that sum to zero
// (or are not numbers) save as equal shares.
std::optional<SavedNode> saved_pane_layout(const PaneTree& node,
                                           std::span<const PaneSaveInfo> panes, uint32_t focused);

// Rebuilds a tree depth first: `make_pane` makes the pane of each saved
// leaf (its machine, session and the session's identity) and answers its
// new id; `focused` becomes the id of the last leaf
// saved as focused. Sizes are taken as saved when there is one per kid,
// else 1/n each.
using MakePane = std::function<uint32_t(const SavedLeaf&)>;
PaneTree restore_pane_layout(const SavedNode& saved, const MakePane& make_pane,
                             std::optional<uint32_t>& focused);

}  // namespace desktop::workspace
