// The window's part that owns the sidebar's passing state: the rows under
// the pointer, its open menu, its edge while dragged, the pane a dragged
// row is over, each machine's lower-section mode, the agents tree's folds and where the list
// and its blocks were drawn. None of it is saved: the sidebar's settings
// live in the settings. It runs no flow of its own (the flows on the
// agents are `SidebarFlows`, sidebar_flows.h); the window's actions
// (sidebar.cpp, render.cpp) change it through this face; the sidebar's
// model reads it and changes nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desktop/records/machine.h"
#include "desktop/sidebar/orders.h"
#include "desktop/sidebar/sidebar_model.h"
#include "desktop/terminal/session/share_session.h"
#include "desktop/ui/element.h"
#include "desktop/ui/list_keys.h"
#include "desktop/ui/task.h"
#include "desktop/ui/text_input.h"
#include "desktop/workspace/saved_panes.h"

namespace desktop::core {
struct Settings;
}
namespace desktop::ui {
class App;
class Window;
}  // namespace desktop::ui

namespace desktop::workspace {

class WindowSidebar {
 public:
  // The menus: one open at a time (a machine's, a window row's, the
  // account's).
  const std::optional<sidebar::MachineTarget>& machine_menu() const { return machine_menu_; }
  const std::optional<sidebar::WindowKey>& window_menu() const { return window_menu_; }
  bool account_menu_open() const { return account_menu_open_; }
  void open_machine_menu(sidebar::MachineTarget machine);
  void open_window_menu(sidebar::WindowKey row);
  void toggle_account_menu() {
    account_menu_open_ = !account_menu_open_;
    forget_menu_keys();
  }
  // Each menu closes by itself (its key holder, a pick in it); close_menus
  // closes them all.
  void close_machine_menu() {
    machine_menu_.reset();
    forget_menu_keys();
  }
  void close_window_menu() {
    window_menu_.reset();
    forget_menu_keys();
  }
  void close_account_menu() {
    account_menu_open_ = false;
    forget_menu_keys();
  }
  void close_menus();
  // The row of the open menu the keyboard points at (none until a key
  // moved it) and the keys' typing; each opening and closing starts them
  // again.
  std::optional<size_t> menu_highlight() const { return menu_highlight_; }
  void set_menu_highlight(std::optional<size_t> row) { menu_highlight_ = row; }
  ui::ListKeys& menu_keys() { return menu_keys_; }

  // The rows under the pointer: whether the hover changed.
  const std::optional<sidebar::SessionKey>& hovered_session() const { return hovered_session_; }
  const std::optional<sidebar::WindowKey>& hovered_window() const { return hovered_window_; }
  bool hover_session(const sidebar::SessionKey& row, bool in);
  bool hover_window(const sidebar::WindowKey& row, bool in);

  // The width: the setting's, else the edge's while it is dragged (within
  // 180-480 px); where the sidebar gives way to the terminal in a narrow
  // window, shown over it by its toggle until the toggle again, or until
  // the window is wide enough again.
  float width(const core::Settings& settings) const;
  std::optional<float> shown_width(const core::Settings& settings, float window_width) const;
  static bool gives_way(const core::Settings& settings, float window_width);
  bool shown_anyway() const { return shown_anyway_; }
  void toggle_shown_anyway() { shown_anyway_ = !shown_anyway_; }
  void follow_room(bool gives_way) {
    if (!gives_way) shown_anyway_ = false;
  }
  // The window's size as the frame lays it out (0 before the first), and
  // the room that leaves the sidebar: wide enough again, it follows its
  // setting. The width as drawn in that window.
  void lay_out_in(const core::Settings& settings, float window_width, float window_height);
  float window_width() const { return window_width_; }
  float window_height() const { return window_height_; }
  std::optional<float> shown_width(const core::Settings& settings) const {
    return shown_width(settings, window_width_);
  }
  bool resizing() const { return resizing_; }
  void start_resize() { resizing_ = true; }
  void drag_edge_to(float x);
  // The edge released: the width to save, none when it never moved.
  std::optional<float> end_resize();

  // A row dragged over a pane: the side it would open on, shown while over
  // it; the side stays past its leave for the drop that follows.
  using PaneSide = std::pair<uint32_t, sidebar::DropSide>;
  const std::optional<PaneSide>& drop_indicator() const { return drop_indicator_; }
  // Whether what is shown changed.
  bool drag_over_pane(uint32_t pane, sidebar::DropSide side);
  bool drag_left_pane(uint32_t pane);
  // The drop on the pane: its side (the right without one), and the
  // indicator goes.
  sidebar::DropSide take_drop(uint32_t pane);

  // The mode each machine's lower-section switch selected, by "local" or
  // slug; Agents where none was picked.
  sidebar::SidebarMode mode(const std::string& machine) const;
  void set_mode(const std::string& machine, sidebar::SidebarMode mode) { modes_[machine] = mode; }

  // Where the list and its session blocks were last drawn: whether a
  // block (by its element id) is near the list's view, or not laid out
  // yet.
  const ui::BoundsHandle& list_bounds() const { return list_bounds_; }
  const ui::ScrollHandle& scroll() const { return scroll_; }
  bool block_in_view(const std::string& id) const;
  // The drawing's record of the blocks it laid out: the handle of a block
  // kept from the last frame (null: a new one), and the frame's blocks,
  // which replace the last (blocks of sessions that went are forgotten).
  ui::BoundsHandle block_bounds(const std::string& id) const;
  void keep_blocks(std::map<std::string, ui::BoundsHandle> blocks) const {
    blocks_ = std::move(blocks);
  }
  // Whether the sidebar shows what another machine's session holds: it is
  // drawn and the session's block is near the list's view, or not laid out
  // yet; and whether it shows anything of the machine (a session of it, or
  // its row when it lists none). What a view does not show is not asked of
  // the machine, so that a long list opens no more than the view needs.
  bool shows_session(const core::Settings& settings, const std::string& slug,
                     std::string_view session) const;
  bool shows_machine(const core::Settings& settings, const records::Machine& m) const;
  // The folded sessions as the last frame read them from the settings
  // (the agents' window lookups skip those).
  const std::vector<std::string>& folded_seen() const { return folded_seen_; }
  void keep_folded(std::vector<std::string> folded) const { folded_seen_ = std::move(folded); }

  // The agents tree's folds by group key.
  const std::unordered_map<std::string, bool>& folds() const { return folds_; }
  void toggle_fold(const std::string& key, bool fallback);

 private:
  bool shown_anyway_ = false;
  std::optional<sidebar::SessionKey> hovered_session_;
  std::optional<sidebar::WindowKey> hovered_window_;
  std::optional<sidebar::WindowKey> window_menu_;
  std::optional<sidebar::MachineTarget> machine_menu_;
  bool account_menu_open_ = false;
  std::optional<size_t> menu_highlight_;
  ui::ListKeys menu_keys_;
  void forget_menu_keys() {
    menu_highlight_.reset();
    menu_keys_ = {};
  }
  std::optional<float> drag_width_;
  bool resizing_ = false;
  std::optional<PaneSide> drop_indicator_;
  std::optional<PaneSide> drop_last_;
  std::map<std::string, sidebar::SidebarMode> modes_;
  ui::BoundsHandle list_bounds_ = std::make_shared<ui::BoundsRecord>();
  ui::ScrollHandle scroll_ = ui::make_scroll_handle();
  mutable std::map<std::string, ui::BoundsHandle> blocks_;
  mutable std::vector<std::string> folded_seen_;
  float window_width_ = 0, window_height_ = 0;
  std::unordered_map<std::string, bool> folds_;
};

// A machine's fold (by its key, "local" or the slug) in the settings, and
// the sidebar opened with the machine unfolded in it.
void toggle_machine_fold(ui::App& app, const std::string& key);
void reveal_machine(ui::App& app, const std::string& key);

}  // namespace desktop::workspace
