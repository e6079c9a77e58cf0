// The window's part that owns the sidebar's passing state: the rows under
// the pointer, its open menu, its edge while dragged, the pane a dragged
// row is over, the pane that flashes after it took the focus, each
// machine's lower-section mode, the agents tree's folds, the note, the
// role field and a dragged agent's coordinator. None of it is saved: the
// sidebar's settings live in the settings. Its own flows (sidebar_flows.cpp:
// the note, the role field, letting a worker go) ask the window through
// `SidebarWindow`; the window's actions (sidebar.cpp, agents.cpp,
// adoption.cpp, render.cpp) change it through this face; the sidebar's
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

#include "desktop/sidebar/orders.h"
#include "desktop/sidebar/sidebar_model.h"
#include "desktop/terminal/session/share_session.h"
#include "desktop/ui/element.h"
#include "desktop/ui/task.h"
#include "desktop/ui/text_input.h"
#include "desktop/workspace/part_reach.h"
#include "desktop/workspace/saved_panes.h"

namespace desktop::core {
struct Settings;
}
namespace desktop::ui {
class App;
class Window;
}  // namespace desktop::ui

namespace desktop::workspace {

// The role field of a worker: where the call goes, its name, the field,
// the text it opened with and when.
struct RoleEdit {
  sidebar::MachineTarget machine;
  std::string pane;
  std::string name;
  ui::Entity<ui::TextInput> field;
  ui::Subscription events;
  std::string initial;
  std::chrono::steady_clock::time_point opened;
};

class WindowSidebar;

// What the sidebar's flows ask of their window.
class SidebarWindow {
 public:
  virtual WindowSidebar& sidebar_state() = 0;
  // The window, while it is open.
  virtual ui::Window* live_window(ui::App& app) const = 0;
  // The road to a machine's share; none while this machine's is not found.
  virtual std::optional<terminal::Connector> connector_of(const SavedTarget& target) const = 0;
  // How long a note shows: an outcome's, or a failure's.
  virtual std::chrono::milliseconds note_period(bool success) const = 0;
  // A machine's agents read again; every machine's the sidebar shows, when
  // `asked`.
  virtual void refresh_machine_agents(const sidebar::MachineTarget& machine, WorkspaceCx& cx) = 0;
  virtual void refresh_all_machine_agents(bool asked, WorkspaceCx& cx) = 0;

 protected:
  ~SidebarWindow() = default;
};

class WindowSidebar {
 public:
  explicit WindowSidebar(PartReach<SidebarWindow> reach) : reach_(reach) {}

  // The menus: one open at a time (a machine's, a window row's, the
  // account's).
  const std::optional<sidebar::MachineTarget>& machine_menu() const { return machine_menu_; }
  const std::optional<sidebar::WindowKey>& window_menu() const { return window_menu_; }
  bool account_menu_open() const { return account_menu_open_; }
  void open_machine_menu(sidebar::MachineTarget machine);
  void open_window_menu(sidebar::WindowKey row);
  void toggle_account_menu() { account_menu_open_ = !account_menu_open_; }
  // Each menu closes by itself (its key holder, a pick in it); close_menus
  // closes them all.
  void close_machine_menu() { machine_menu_.reset(); }
  void close_window_menu() { window_menu_.reset(); }
  void close_account_menu() { account_menu_open_ = false; }
  void close_menus();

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

  // The pane that flashes after a row gave it the focus, with its timer.
  std::optional<uint32_t> flashing() const { return flash_; }
  void flash(uint32_t pane, ui::Task timer);
  // That pane's flash ends (a newer flash keeps its own time): whether it
  // did.
  bool end_flash(uint32_t pane);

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
  void keep_blocks(std::map<std::string, ui::BoundsHandle> blocks) { blocks_ = std::move(blocks); }

  // The agents tree's folds by group key.
  const std::unordered_map<std::string, bool>& folds() const { return folds_; }
  void toggle_fold(const std::string& key, bool fallback);

  // The note (text, success) and its timers: only a timer of the same
  // text clears it, and none while the role field is open.
  const std::optional<std::pair<std::string, bool>>& note() const { return note_; }
  void set_note(std::string text, bool success, ui::Task timer);
  bool clear_note(const std::string& text);
  // The note shown for its time (only a timer of the same text clears it,
  // and none while the role field is open).
  void show_note(SidebarWindow& win, std::string text, bool success, WorkspaceCx& cx);

  // The role field while it is open, and the refocus after the press that
  // opened it took the keyboard.
  const std::optional<RoleEdit>& role_edit() const { return role_edit_; }
  void open_role_edit(RoleEdit edit) { role_edit_ = std::move(edit); }
  std::optional<RoleEdit> take_role_edit();
  void hold_role_refocus(ui::Task timer) { role_refocus_ = std::move(timer); }
  // The field for a worker (`pane` on `machine`), opened with `initial`
  // and taking the keyboard.
  void open_role_field(SidebarWindow& win, const sidebar::MachineTarget& machine,
                       const std::string& pane, const std::string& name, const std::string& initial,
                       WorkspaceCx& cx);
  // Enter (a text) or Esc and a late blur (none): the field closes and the
  // text, when there is one, goes to the worker's share.
  void set_role(SidebarWindow& win, std::optional<std::string> text, WorkspaceCx& cx);

  // Lets a worker go; the agents of both machines are read again.
  void release_worker(SidebarWindow& win, const sidebar::MachineTarget& machine,
                      const std::string& pane, const std::string& name,
                      const sidebar::MachineTarget& second, WorkspaceCx& cx);

  // The coordinator a dragged agent's row is over and the preview's text
  // (text, allowed), while it is over one.
  const std::optional<sidebar::PaneAddress>& adopt_target() const { return adopt_target_; }
  const std::optional<std::pair<std::string, bool>>& adopt_tip() const { return adopt_tip_; }
  // Whether that changed.
  bool set_adopt(std::optional<sidebar::PaneAddress> target,
                 std::optional<std::pair<std::string, bool>> tip);
  // The drop: the target, and the preview goes.
  std::optional<sidebar::PaneAddress> take_adopt();

 private:
  PartReach<SidebarWindow> reach_;
  bool shown_anyway_ = false;
  std::optional<sidebar::SessionKey> hovered_session_;
  std::optional<sidebar::WindowKey> hovered_window_;
  std::optional<sidebar::WindowKey> window_menu_;
  std::optional<sidebar::MachineTarget> machine_menu_;
  bool account_menu_open_ = false;
  std::optional<float> drag_width_;
  bool resizing_ = false;
  std::optional<PaneSide> drop_indicator_;
  std::optional<PaneSide> drop_last_;
  std::optional<uint32_t> flash_;
  ui::Task flash_timer_;
  std::map<std::string, sidebar::SidebarMode> modes_;
  ui::BoundsHandle list_bounds_ = std::make_shared<ui::BoundsRecord>();
  ui::ScrollHandle scroll_ = ui::make_scroll_handle();
  std::map<std::string, ui::BoundsHandle> blocks_;
  std::unordered_map<std::string, bool> folds_;
  std::optional<std::pair<std::string, bool>> note_;
  std::vector<ui::Task> note_timers_;
  std::optional<RoleEdit> role_edit_;
  ui::Task role_refocus_;
  std::optional<sidebar::PaneAddress> adopt_target_;
  std::optional<std::pair<std::string, bool>> adopt_tip_;
};

// A machine's fold (by its key, "local" or the slug) in the settings, and
// the sidebar opened with the machine unfolded in it.
void toggle_machine_fold(ui::App& app, const std::string& key);
void reveal_machine(ui::App& app, const std::string& key);

}  // namespace desktop::workspace
