// The window's part that owns the passing state of its tab strip and its
// splits: the strip's layout of the last frame, the list of every tab,
// the pane bars' window list and menu and where each bar was laid out, the
// drop bar of a dragged tab, and a divider being dragged with the bounds
// each split was drawn in. None of it is saved. The window's actions
// (tabs.cpp, strip_view.cpp, pane_menu.cpp, render.cpp) change it through
// this face; the drawing reads it, and records only where it laid things
// out (the strip's layout, the pane bars', the splits' bounds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/ui/element.h"
#include "desktop/ui/list_keys.h"
#include "desktop/workspace/pane_bar_fit.h"
#include "desktop/workspace/strip_layout.h"

namespace desktop::workspace {

// A divider being dragged: the split (tab and path), the divider after kid
// k, the sizes and pointer coordinate when it began.
struct DividerDrag {
  size_t tab = 0;
  std::vector<size_t> path;
  size_t k = 0;
  std::vector<float> start_sizes;
  float start = 0;
};

// Where a pane's bar was laid out: its window strip (the widths the last
// layout measured), its "N more" button, under which the list of every
// window opens, how much of its right-hand group fits, and its menu button.
struct PaneBarLayout {
  StripState strip_state;
  ui::BoundsHandle strip_bounds = std::make_shared<ui::BoundsRecord>();
  ui::BoundsHandle more_bounds = std::make_shared<ui::BoundsRecord>();
  BarFitState bar_fit;
  ui::BoundsHandle menu_bounds = std::make_shared<ui::BoundsRecord>();
};

class WindowStrip {
 public:
  // The tabs the strip shows whole this frame (layout_strip), laid out in
  // the bounds the strip was last drawn in; whether it needs another frame
  // to settle.
  std::vector<size_t> lay_out(const std::vector<std::string>& keys,
                              std::optional<size_t> active) const;
  bool needs_frame() const { return layout_.needs_frame; }
  const ui::BoundsHandle& bounds() const { return bounds_; }

  // The card of every tab, and its "N more" button, whose own click
  // toggles it.
  bool tab_list_open() const { return tab_list_open_; }
  void set_tab_list(bool open) {
    if (open != tab_list_open_) forget_list_keys();
    tab_list_open_ = open;
  }
  const ui::BoundsHandle& tab_list_button() const { return tab_list_button_; }

  // The list of every window of a pane, open under one pane's "N more" at
  // a time (window_list_after_click).
  const WindowListState& window_list() const { return window_list_; }
  void click_window_list(uint32_t pane) {
    window_list_ = window_list_after_click(window_list_, pane);
    forget_list_keys();
  }
  void close_window_list() {
    window_list_.open = false;
    forget_list_keys();
  }

  // The menu of a pane bar too narrow for its controls: open under one
  // pane's button at a time.
  std::optional<uint32_t> pane_menu() const { return pane_menu_; }
  void toggle_pane_menu(uint32_t pane) {
    pane_menu_ = pane_menu_ == pane ? std::nullopt : std::optional(pane);
    forget_list_keys();
  }
  void close_pane_menu() {
    pane_menu_.reset();
    forget_list_keys();
  }

  // The row the keyboard points at in the list or menu open (none until a
  // key moved it: the list's current row is drawn as such), the keys'
  // typing, and the open list's scroll, which keeps the row in view. Each
  // opening and closing starts them again.
  std::optional<size_t> list_highlight() const { return list_highlight_; }
  void set_list_highlight(std::optional<size_t> row) {
    list_highlight_ = row;
    if (row) {
      list_scroll_->scroll_to_child = *row;
      list_scroll_->child_to_top = false;
    }
  }
  // The same among rows named `keys`: the row of the key the keyboard lit,
  // wherever it stands now (rows come and go while a list is open: a
  // window, an agent's row), else the row of that index.
  std::optional<size_t> list_highlight_in(const std::vector<std::string>& keys) const {
    if (!list_highlight_key_.empty())
      for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == list_highlight_key_) return i;
    return list_highlight_;
  }
  void set_list_highlight(std::optional<size_t> row, const std::vector<std::string>& keys) {
    set_list_highlight(row);
    list_highlight_key_ = row && *row < keys.size() ? keys[*row] : std::string();
  }
  ui::ListKeys& list_keys() { return list_keys_; }
  const ui::ScrollHandle& list_scroll() const { return list_scroll_; }

  // The tab a dragged tab is over (its drop bar) and the dragged index.
  const std::optional<std::pair<size_t, size_t>>& tab_drag_over() const { return tab_drag_over_; }
  // The drag moved over tab `over` (none: it left it, or ended): whether
  // the drop bar changed.
  bool tab_dragged(size_t over, std::optional<size_t> dragged);
  void end_tab_drag() { tab_drag_over_.reset(); }

  // The divider being dragged.
  const std::optional<DividerDrag>& divider_drag() const { return drag_; }
  void start_divider_drag(DividerDrag drag) { drag_ = std::move(drag); }
  // The release: whether one was dragged.
  bool end_divider_drag() { return std::exchange(drag_, std::nullopt).has_value(); }
  // Where the split of the key ("<tab>/<path>", split_key) was drawn: the
  // drawing records it there.
  const ui::BoundsHandle& split_bounds(const std::string& key) const;
  // The split's bounds as last drawn, null when it never was.
  const ui::BoundsRecord* drawn_split(const std::string& key) const;

  // Where pane `pane`'s bar was laid out: the drawing records it there.
  // The bars of panes no longer in `panes` are forgotten.
  PaneBarLayout& pane_bar(uint32_t pane) const { return pane_bars_[pane]; }
  void keep_pane_bars(const std::set<uint32_t>& panes);

 private:
  void forget_list_keys() {
    list_highlight_.reset();
    list_highlight_key_.clear();
    list_keys_ = {};
    list_scroll_ = ui::make_scroll_handle();
  }

  mutable StripState layout_;
  ui::BoundsHandle bounds_ = std::make_shared<ui::BoundsRecord>();
  bool tab_list_open_ = false;
  ui::BoundsHandle tab_list_button_ = std::make_shared<ui::BoundsRecord>();
  WindowListState window_list_;
  std::optional<uint32_t> pane_menu_;
  std::optional<size_t> list_highlight_;
  std::string list_highlight_key_;
  ui::ListKeys list_keys_;
  ui::ScrollHandle list_scroll_ = ui::make_scroll_handle();
  std::optional<std::pair<size_t, size_t>> tab_drag_over_;
  std::optional<DividerDrag> drag_;
  mutable std::map<std::string, ui::BoundsHandle> split_bounds_;
  mutable std::map<uint32_t, PaneBarLayout> pane_bars_;
};

}  // namespace desktop::workspace
