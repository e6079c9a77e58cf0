// The window's part that owns its tabs and their panes: the tabs in strip
// order (a terminal tab's panes, split layout and focused pane, or a view
// tab's content), the active tab, the order tabs were activated in, the
// tabs closed this run, the counters that name new tabs and panes, and the
// pane that flashes after it took the focus in a tab of several. Its
// flows activate, move, close and step through tabs (tabs.cpp), focus,
// cycle, split and close panes and drag a split's divider (panes.cpp), go
// to a session's window and pick a pane's window (goto_window.cpp,
// rename.cpp), and turn the tabs into their saved form and back
// (window_tabs.cpp); what they need of the window comes through
// `TabsWindow`. The record itself and its reads are a `TabList`
// (tab_list.h), held privately: the other parts read and reach the panes
// through their interfaces' `tab_list`, and call the flows here only as
// the tabs' own flows do (through `TabsWindow`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/core/local/mux.h"
#include "desktop/sidebar/sidebar_model.h"
#include "desktop/terminal/session/share_session.h"
#include "desktop/ui/element.h"
#include "desktop/ui/task.h"
#include "desktop/workspace/pane_ref.h"
#include "desktop/workspace/part_reach.h"
#include "desktop/workspace/saved_tabs.h"
#include "desktop/workspace/session_follow.h"
#include "desktop/workspace/tab_key.h"
#include "desktop/workspace/tab_list.h"
#include "desktop/workspace/window_faces.h"

namespace desktop::records {
struct TabFacts;
}  // namespace desktop::records
namespace desktop::ui {
class App;
class TabContent;
class Window;
}  // namespace desktop::ui

namespace desktop::workspace {

class ViewTabs;
class ViewTabsHost;
class WindowCards;
class WindowStrip;
class WindowTabs;
struct Tab;
struct TermPane;

class WindowTabs : private TabList {
 public:
  explicit WindowTabs(PartReach<TabsWindow> reach);
  ~WindowTabs();
  WindowTabs(WindowTabs&&) noexcept;
  WindowTabs& operator=(WindowTabs&&) noexcept;

  // The record of the tabs and its reads (tab_list.h), which the other
  // parts reach through their interfaces' `tab_list`.
  TabList& list() { return *this; }
  const TabList& list() const { return *this; }
  // The pane that flashes after it took the focus in a tab of several
  // (450 ms), with its timer; its end, unless a newer flash keeps its own
  // time: whether it ended.
  void flash(uint32_t pane, ui::Task timer);
  bool end_flash(uint32_t pane);
  // The id of a pane being made.
  uint32_t new_pane_id() { return next_pane_id_++; }
  // A terminal tab of one pane at the end, with the next tab key; its index.
  size_t add_pane_tab(TermPane pane);
  // A view tab at the end; its index.
  size_t add_view_tab(Tab tab);

  // Each record into a tab at the end but those this window cannot show or
  // already shows; the saved active record's tab (else the first new one)
  // is activated.
  void open_saved(TabsWindow& win, SavedTabs saved, WorkspaceCx& cx);
  // The newest closed tab, taken to be reopened.
  std::optional<SavedTab> take_closed();

  // The tab becomes the active one: its marks clear, a failed or waiting
  // session of it starts over, its focused pane (else its view) takes the
  // keyboard unless a card holds it.
  void activate(TabsWindow& win, size_t index, WorkspaceCx& cx);
  void move(TabsWindow& win, size_t from, size_t to, WorkspaceCx& cx);
  // Closed and remembered for reopening; the tab active before it (else a
  // neighbour) becomes active.
  void close(TabsWindow& win, size_t index, WorkspaceCx& cx);
  // The next tab (`step` 1) or the one before (-1), wrapping.
  void step(TabsWindow& win, int step, WorkspaceCx& cx);
  // The active terminal tab's focused pane follows the pane whose terminal
  // holds the keyboard (the user's clicks): whether it moved.
  bool follow_keyboard(const ui::Window& win, ui::App& app);

  // The pane of a session: an open one comes forward (the active tab's
  // first), else a new tab with a new pane on it.
  void open_session(TabsWindow& win, const SavedTarget& target, const std::string& session,
                    WorkspaceCx& cx);
  // The pane becomes its tab's focused one and takes the keyboard, unless a
  // card holds it.
  void focus_pane(TabsWindow& win, uint32_t id, WorkspaceCx& cx);
  // A pane clicked on its bar becomes its tab's focused one, so that the
  // action after it acts there; the keyboard stays where it was.
  void take_clicked_pane(uint32_t id, WorkspaceCx& cx);
  void cycle_pane(TabsWindow& win, int step, WorkspaceCx& cx);
  // A new pane on the session (none: the focused pane's) beside the focused
  // one, in a column or a row; without a terminal tab, the session's pane.
  void split_pane(TabsWindow& win, bool column,
                  std::optional<std::pair<SavedTarget, std::string>> what, WorkspaceCx& cx);
  // A new pane into the active terminal tab beside pane `beside` (after
  // it, else before it), else beside the whole layout; it takes the focus.
  void add_beside(TabsWindow& win, TermPane pane, uint32_t beside, bool column, bool before,
                  WorkspaceCx& cx);
  // A pane leaves its tab, and the last one takes its tab with it; the pane
  // before it in the layout (else after it) takes the focus.
  void close_pane(TabsWindow& win, uint32_t id, WorkspaceCx& cx);
  void close_active_tab_pane(TabsWindow& win, uint32_t id, WorkspaceCx& cx);
  void equalize_views(TabsWindow& win, WorkspaceCx& cx);
  // The strip's divider being dragged: the split's sizes follow the pointer
  // while the button is held; its release saves them.
  void drag_divider(TabsWindow& win, ui::Point p, bool left_pressed, WorkspaceCx& cx);
  void end_divider_drag(TabsWindow& win, WorkspaceCx& cx);

  // A session's window shown: the pane that shows the session selects it,
  // else the session opens in a new tab and selects it once connected; with
  // `mux_pane` that tmux pane of this machine becomes the window's active
  // one too.
  void goto_session_window(TabsWindow& win, const SavedTarget& target, const std::string& session,
                           int64_t window, WorkspaceCx& cx,
                           std::optional<std::string> mux_pane = std::nullopt);
  // A session (and its window) in a new pane beside `pane`, on that side.
  void open_view_beside(TabsWindow& win, uint32_t pane, const SavedTarget& target,
                        const std::string& session, std::optional<int64_t> window,
                        sidebar::DropSide side, WorkspaceCx& cx,
                        std::optional<std::string> mux_pane = std::nullopt);
  // A pane to the right of the focused one, on that window when given.
  void split_session_right(TabsWindow& win, const SavedTarget& target, const std::string& session,
                           std::optional<int64_t> window, WorkspaceCx& cx,
                           std::optional<std::string> mux_pane = std::nullopt);
  // The pane's terminal connected: the window picked meanwhile goes out
  // (with its new name when a rename was saved).
  void send_window_pick(TabsWindow& win, uint32_t pane, WorkspaceCx& cx);
  // A row of a pane bar's window list: the list closes, the pane takes the
  // focus and the window is selected.
  void pick_listed_window(TabsWindow& win, uint32_t pane, int64_t index, WorkspaceCx& cx);
  // The sidebar's rename of a tmux window (rename.cpp; the card is the
  // cards' part's): selects the window, and opens the card when the
  // focused pane shows that session; another session is brought forward.
  void begin_rename_window(TabsWindow& win, const SavedTarget& target, const std::string& session,
                           int64_t window, const std::string& name, WorkspaceCx& cx);

 private:
  void open_saved_tab(TabsWindow& win, const SavedTab& record, WorkspaceCx& cx);
  // Selects window `index` in the pane's view: at once when its terminal
  // is connected, else once it connects (window_pick.h).
  void pick_pane_window(TabsWindow& win, uint32_t pane, int64_t index, WorkspaceCx& cx,
                        std::optional<std::string> mux_pane = std::nullopt);
  // select-pane on this machine's tmux for the pane's session; nothing for
  // a session of another machine.
  void select_mux_pane(TabsWindow& win, const PaneRef& ref, const std::string& mux_pane,
                       WorkspaceCx& cx);

  PartReach<TabsWindow> reach_;
  std::vector<TabKind> history_;
  uint64_t term_counter_ = 1;
  uint32_t next_pane_id_ = 1;
  ui::Task flash_timer_;
};

}  // namespace desktop::workspace
