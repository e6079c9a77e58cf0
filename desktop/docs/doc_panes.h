// The document panes of a documents view: each pane's document, mode,
// editor and scroll, the split tree they sit in (docs_model.h), the active
// pane, the bounds of each split for its divider and the divider being
// dragged. A part of its DocsView, which opens documents into the panes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "desktop/docs/docs_model.h"
#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/text_input.h"

namespace desktop::docs {

struct DocPane {
  std::optional<std::string> doc_id;
  PaneMode mode = PaneMode::Reading;
  std::optional<ui::Entity<ui::TextInput>> source_editor;
  ui::Subscription editor_sub;
  ui::ScrollHandle body_scroll = ui::make_scroll_handle();
  ui::BoundsHandle head_probe = std::make_shared<ui::BoundsRecord>();
  float title_width = 0;
  std::set<std::string> folded;  // callouts folded or unfolded by hand
  // A long document is drawn this many blocks at a time, more as the body
  // is scrolled to its end, so a 1 MB text does not lay out whole.
  size_t shown_blocks = 0;
};

inline constexpr size_t kBlocksShown = 300;

class DocPanes {
 public:
  // One empty pane (1), the active one.
  DocPanes();

  DocPane* find(uint64_t pane);
  const DocPane* find(uint64_t pane) const;
  DocPane& at(uint64_t pane) { return panes_.at(pane); }
  const DocPane& at(uint64_t pane) const { return panes_.at(pane); }
  // Every pane (id, pane), in the order of their ids.
  auto begin() { return panes_.begin(); }
  auto end() { return panes_.end(); }
  size_t count() const { return panes_.size(); }
  const PaneNode& layout() const { return layout_; }

  uint64_t active() const { return active_; }
  // Whether the active pane changed.
  bool activate(uint64_t pane);

  // A new pane beside `pane` with its document and mode, made the active
  // one; none when `pane` is not a leaf.
  std::optional<uint64_t> split(uint64_t pane, SplitDirection direction);
  // Whether the pane was closed (the last one stays); another becomes
  // the active one.
  bool close(uint64_t pane);
  // Whether the ratio of a split changed (kept within the layout's bounds).
  bool set_ratio(uint64_t split, float ratio);

  // The bounds a split's element reports, for its divider.
  ui::BoundsHandle& split_bounds(uint64_t split);
  void start_drag(uint64_t split) { dragging_ = split; }
  // Whether a drag was under way.
  bool end_drag();
  // Whether the dragged divider moved to `at`.
  bool drag_to(ui::Point at);

 private:
  std::map<uint64_t, DocPane> panes_;
  PaneNode layout_ = PaneNode::leaf_of(1);
  uint64_t active_ = 1;
  uint64_t next_id_ = 2;
  std::map<uint64_t, ui::BoundsHandle> split_bounds_;
  std::optional<uint64_t> dragging_;
};

}  // namespace desktop::docs
