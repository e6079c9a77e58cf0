/*
 * Decides what one read of a tmux window's layout calls for, and leaves carrying it out to the
 * caller. A failed or unfitting read gives the default step, Forget with nothing seen. Otherwise
 * the window's key picks the earlier sighting and the saved layout, and core::decide_layout_action
 * chooses from them.
 */
#include "desktop/workspace/pane_sizes.h"

namespace desktop::workspace {

PaneSizeStep pane_size_step(const PaneSizeRead& read, const std::optional<LayoutSeen>& seen,
                            const SavedLayouts& layouts) {
  using Kind = PaneSizeStep::Kind;
  if (!read.layout) return {};
  const core::WindowLayout& l = *read.layout;
  // The window may be up to two rows short of its client: under 30 rows, 28 fits and 27 does not.
  bool fits = l.client_width == read.columns && l.client_height == read.rows && !l.zoomed &&
              l.width == l.client_width && l.height <= l.client_height &&
              l.client_height - l.height <= 2;
  if (!fits) return {};
  PaneSizeStep step;
  step.key = read.session + "/" + l.id;
  std::optional<core::SeenLayout> before;
  if (seen && seen->key == step.key) before = seen->layout;
  std::optional<records::SavedLayout> saved;
  if (auto it = layouts.find(step.key); it != layouts.end()) saved = it->second;
  auto action = core::decide_layout_action(l, before, saved);
  step.seen = LayoutSeen{step.key, {l.layout, l.width, l.height}};
  switch (action.kind) {
    case core::LayoutAction::Kind::Nothing:
      step.kind = Kind::Nothing;
      break;
    case core::LayoutAction::Kind::Remember:
      step.kind = Kind::Store;
      step.layout = {l.layout, l.client_width, l.height, l.panes};
      break;
    case core::LayoutAction::Kind::PutBack:
      step.kind = Kind::PutBack;
      step.layout = std::move(action.layout);
      break;
  }
  return step;
}

}  // namespace desktop::workspace
