// The view of one terminal pane: a `qv` session of a machine (through the
// share's terminal socket) or a local shell (on a pseudo terminal). It owns
// the pane's session, wakes and syncs on the session's changes, blinks its
// cursor, takes keys, text, pointer and wheel, draws the grid and its
// overlays, finds text, recognises links and shows a multiplexer pane's
// history. Its handlers live in input.cpp, sync.cpp, pane_history.cpp,
// find.cpp, render.cpp (the tree, view_tree.h) and grid_element.cpp.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/ptys.h"
#include "desktop/terminal/scheme/scheme.h"
#include "desktop/terminal/session/local_shell.h"
#include "desktop/terminal/session/session.h"
#include "desktop/terminal/session/share_session.h"
#include "desktop/terminal/view/links.h"
#include "desktop/terminal/view/settings.h"
#include "desktop/terminal/vt/search.h"
#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/text_input.h"
#include "quorvel/version.h"

namespace desktop::ui {
class Window;
}

namespace desktop::terminal {

using Instant = std::chrono::steady_clock::time_point;

// One pane of the multiplexer window the grid shows, in cells.
struct PaneRow {
  std::string id;
  uint16_t left = 0, top = 0, width = 0, height = 0;
  bool active = false;
  friend bool operator==(const PaneRow&, const PaneRow&) = default;
  bool contains(uint32_t c, int32_t r) const {
    return c >= left && c < uint32_t(left + width) && r >= int32_t(top) &&
           r < int32_t(top + height);
  }
};

// Whether a pane's close mark, on the last two cells of its first row,
// would cover no text there: the mark shows (and takes clicks) only then.
bool close_mark_has_room(const Term& term, const PaneRow& pane);

// The fourteen events a view emits to the workspace.
struct TerminalViewEvent {
  enum class Kind {
    Synced,
    Bell,
    SessionConnected,
    PointerReleased,
    PaneClicked,
    BorderDragged,
    PaneCloseClicked,
    OpenLink,
    PointerPressed,
    SizeClaimed,
    NoFreePtyReached,
    ReviewGhostShells,
    ShellExited,
    TitleChanged,  // the program's title (terminal_title) is another
  };
  Kind kind = Kind::Synced;
  std::string pane;                      // PaneClicked, PaneCloseClicked, OpenLink
  std::string link;                      // OpenLink
  std::optional<std::string> link_pane;  // OpenLink
};

// A pane divider: the vertical one at a column, or the horizontal one at a row.
struct Divider {
  enum class Axis { Vertical = 0, Horizontal = 1, None = 2 };
  Axis axis = Axis::None;
  uint16_t at = 0;
  friend bool operator==(const Divider&, const Divider&) = default;
};

struct CellMetrics {
  float cell_width = 8;
  float line_height = 16;
  float font_size = 13;
};

// A cell under the pointer: screen column and row, side, and grid line.
struct PointerCell {
  uint32_t column = 0;
  int32_t row = 0;
  Side side = Side::Left;
  int32_t line = 0;
};

struct HistoryTrigger {
  struct Click {
    int count = 1;
    uint32_t press_column = 0;
    int32_t press_row = 0;
    Side press_side = Side::Left;
    uint32_t end_column = 0;
    int32_t end_row = 0;
    Side end_side = Side::Left;
    bool dragged = false;
    bool released = false;
  };
  struct Wheel {
    int32_t lines = 0;
    uint32_t column = 0;
    int32_t row = 0;
  };
  std::variant<Click, Wheel> what;
};

struct HistoryRequest {
  std::string pane;
  HistoryTrigger trigger;
};

struct PaneHistoryView {
  bool pending_click = false;
  uint32_t press_column = 0;
  int32_t press_row = 0;
  PaneRow pane;
  std::unique_ptr<Term> grid;
  bool selecting = false;
};

// The machine the no-free-terminal panel names, and its terminal use.
struct NoPtyContext {
  std::string label;
  std::optional<records::Ptys> ptys;
};

struct FindBar {
  enum class Status { Closed, Open, NoMatch };
  Status status = Status::Closed;
  std::optional<Match> current;
  ui::Entity<ui::TextInput> input;
  ui::Subscription subscription;
};

struct LinkMenu {
  TerminalLink link;
  ui::Point position;  // window pixels of the click
  uint32_t column = 0;
  int32_t row = 0;
};

struct PressedLink {
  TerminalLink link;
  ui::Point position;
  uint32_t column = 0;
  int32_t row = 0;
};

class TerminalView {
 public:
  // A share pane: the session `session_name` of the machine the connector
  // reaches; `client_id` tells this pane's connection from the window's others.
  static ui::Entity<TerminalView> new_session_terminal(ui::App& app, Connector connector,
                                                       std::string session_name,
                                                       std::string client_id, bool this_machine,
                                                       ShareLoopOptions loop = {});
  // A local shell pane, optionally starting in `folder`.
  static ui::Entity<TerminalView> new_local_shell_terminal(ui::App& app,
                                                           std::optional<std::string> folder,
                                                           LocalShellOptions extra = {});

  ui::AnyElement render(ui::Window& window, ui::Context<TerminalView>& cx);

  // The workspace's calls.
  // The share session was renamed: the pane shows it under its new name,
  // and its next connection asks for that name.
  void follow_session_rename(std::string name);
  void set_terminal_ui_mode(bool on, ui::Context<TerminalView>& cx);
  void set_terminal_pane_rows(std::vector<PaneRow> rows, ui::Context<TerminalView>& cx);
  void request_flash() { flash_requested_ = true; }
  void flash_terminal_notice(std::string text, ui::Context<TerminalView>& cx);
  void sync_terminal_session(ui::Context<TerminalView>& cx);

  // Input (input.cpp).
  void send_input(std::string bytes, ui::Context<TerminalView>& cx);
  // A mouse report in the encoding the program asked for.
  void send_mouse_report(int button, uint32_t column, int32_t row, bool pressed,
                         const ui::Modifiers& modifiers = {});
  void on_key_down(const ui::KeyDownEvent& e, ui::EventContext& ecx, ui::Context<TerminalView>& cx);
  void on_pointer_down(const ui::MouseDownEvent& e, ui::Window& w, ui::Context<TerminalView>& cx);
  // Whether the pane rows describe the grid as it is (pane_rows_grid_).
  bool pane_rows_current() const;
  // A press of the right or middle button: only ever the program's.
  void on_other_button_down(const ui::MouseDownEvent& e, ui::Window& w);
  // A report of motion to a cell, once for each cell the pointer enters.
  void report_motion(int button, const PointerCell& cell, const ui::Modifiers& modifiers);
  void on_pointer_up(const ui::MouseUpEvent& e, ui::Window& w, ui::Context<TerminalView>& cx);
  void on_pointer_move(const ui::MouseMoveEvent& e, ui::Window& w, ui::Context<TerminalView>& cx);
  void on_scroll_wheel(const ui::ScrollWheelEvent& e, ui::Context<TerminalView>& cx);
  void update_hovered_link(std::optional<ui::Point> position, bool ctrl,
                           ui::Context<TerminalView>& cx);
  // A document link (a Markdown file of this machine) goes to the window
  // as OpenLink, with the multiplexer pane under the cell clicked; another
  // file: link goes to the system's program only once the window has asked
  // (that program runs whatever the file is); any other openable link goes
  // to the browser.
  void open_link(const TerminalLink& link, uint32_t column, int32_t row, ui::Window& window,
                 ui::Context<TerminalView>& cx);
  void copy_selection();
  void paste_clipboard(ui::Context<TerminalView>& cx);
  void clear_selection(ui::Context<TerminalView>& cx);
  void scroll_page(bool up, ui::Context<TerminalView>& cx);
  void drop_paths(const std::vector<std::string>& paths, ui::Window& w,
                  ui::Context<TerminalView>& cx);
  // Text input and composition (the window's input handler).
  void commit_text(std::string_view text, ui::Context<TerminalView>& cx);
  void set_marked_text(std::string_view text, ui::Context<TerminalView>& cx);
  std::optional<PointerCell> cell_at(ui::Point p);

  // Pane history (pane_history.cpp).
  void request_pane_history(const PaneRow& pane, HistoryTrigger trigger,
                            ui::Context<TerminalView>& cx);
  void apply_pane_history(const PaneRow& pane, base::Result<records::PaneHistory> result,
                          ui::Context<TerminalView>& cx);
  bool history_fallback_recent(const std::string& pane) const;
  void finish_history_selection(ui::App& app);
  void close_pane_history(ui::Context<TerminalView>& cx);

  // Find, select all, clear buffer (find.cpp).
  void open_find_bar(ui::Window& w, ui::Context<TerminalView>& cx);
  void close_find_bar(ui::Window& w, ui::Context<TerminalView>& cx);
  void search_terminal(Direction direction, ui::Context<TerminalView>& cx);
  void select_all(ui::Context<TerminalView>& cx);
  void clear_buffer(ui::Context<TerminalView>& cx);

  // What the window reads of the view.
  const TerminalSession& session() const { return session_; }
  ui::FocusHandle focus_handle() const { return focus_handle_; }
  const Connector& connector() const { return connector_; }
  const std::string& session_name() const { return session_name_; }
  bool this_machine() const { return this_machine_; }
  bool local_shell() const { return local_shell_; }
  bool ui_mode() const { return ui_mode_; }
  const std::vector<PaneRow>& pane_rows() const { return pane_rows_; }
  const std::optional<std::string>& notice() const { return notice_; }
  const std::optional<NoPtyContext>& no_pty_context() const { return no_pty_context_; }
  // The machine the no-free-terminal panel names (the window finds it).
  void set_no_pty_context(NoPtyContext context, ui::Context<TerminalView>& cx);
  // The grid's cell and first cell, once it is drawn.
  std::optional<CellMetrics> cell_metrics() const { return cell_metrics_; }
  ui::Point grid_origin() const { return grid_origin_; }

  // What the grid's element draws beyond the cells (grid_element.cpp), and
  // what it tells the view back each frame: the cell, the grid's first
  // cell and the cursor's, for the pointer and the input method.
  struct GridMarks {
    const PaneHistoryView* pane_history = nullptr;
    const TerminalLink* hovered_link = nullptr;
    const std::string* marked_text = nullptr;
    const std::vector<PaneRow>& pane_rows;
    Divider border_hover, border_drag;
    std::optional<Instant> flash_until;
    const std::string* close_hover_pane = nullptr;
    bool cursor_blink_off = false;
    // The grid the pane rows tiled when they came, if they tiled it.
    std::optional<std::pair<int, int>> pane_rows_grid;
  };
  GridMarks grid_marks() const;
  // The colour scheme as the pane shows it: its default colours swapped
  // while the program asks for the reverse screen (DECSCNM).
  TerminalScheme shown_scheme() const;
  void note_grid_layout(CellMetrics metrics, ui::Point origin, std::optional<ui::Bounds> cursor);

 private:
  friend struct TerminalViewProbe;  // terminal_view_testing.h

  // A condition's rise: true the first time it holds after it did not.
  struct Rise {
    bool held = false;
    bool operator()(bool now) {
      bool rose = now && !held;
      held = now;
      return rose;
    }
  };
  // A left press in the grid: a selection of the view's own, or one
  // reported to the program, which tracks the mouse.
  enum class Press { None, Selecting, Reported };

  TerminalSession session_;
  Connector connector_;
  std::string session_name_;
  bool this_machine_ = true;
  bool local_shell_ = false;
  ui::FocusHandle focus_handle_;
  ui::Task wake_task_;
  ui::Task blink_task_;
  ui::Task sync_task_;        // the next sync with the session, at the end of a frame
  ui::Task flash_task_;       // ends the border flash
  ui::Task notice_task_;      // takes the notice down
  ui::Task file_link_asked_;  // the answer to "open this file?"

  Instant last_activity_;
  Instant border_event_at_;
  std::optional<Instant> size_claimed_at_;
  std::optional<Instant> flash_until_;
  bool flash_requested_ = false;
  std::vector<PaneRow> pane_rows_;
  // The grid's size (columns, rows) when the pane rows came, if they tiled
  // it: once the grid has another size they are another layout's, and
  // their chrome neither shows nor takes a press until the new rows come.
  std::optional<std::pair<int, int>> pane_rows_grid_;
  bool ui_mode_ = false;
  std::optional<PaneHistoryView> pane_history_;
  std::optional<HistoryRequest> history_request_;
  std::map<std::string, Instant> history_fallbacks_;
  FindBar find_bar_;
  std::optional<TerminalLink> hovered_link_;
  std::optional<PressedLink> pressed_link_;
  std::optional<LinkMenu> link_menu_;
  std::optional<std::string> notice_;
  std::optional<NoPtyContext> no_pty_context_;
  std::optional<std::string> marked_text_;
  std::optional<std::string> close_hover_pane_;
  Divider border_hover_;
  Divider border_drag_;
  std::optional<CellMetrics> cell_metrics_;
  ui::Point grid_origin_;
  std::optional<ui::Bounds> cursor_bounds_;
  std::optional<ui::Point> last_pointer_;
  float scroll_remainder_ = 0;
  int wheel_lines_ = 0;  // lines of the wheel not yet a notch reported to the program
  Press press_ = Press::None;
  int pressed_button_ = 0;  // the button a Reported press holds (mouse_report.h's)
  std::optional<std::pair<uint32_t, int32_t>> motion_cell_;  // the cell motion was reported at
  bool has_focus_ = false;
  bool window_active_ = false;
  bool cursor_blink_off_ = false;
  bool reverse_screen_ = false;  // as the last sync saw it
  // What the last sync saw: the rises it told the window of, the status
  // and the title.
  Rise connected_, no_free_pty_, shell_exit_;
  std::optional<SessionStatus> synced_status_;
  std::string synced_title_;

  // The tree draws from the state above (view_tree.h); render notes the
  // focus first.
  friend class TerminalViewTree;
  void note_focus(ui::Window& window);

  // The session's wake: a sync on the UI thread, at most one a frame.
  struct WakeChannel {
    std::atomic<bool> scheduled{false};               // a sync is posted, or its frame's timer set
    std::atomic<bool> pinged{false};                  // a ping came since the last sync
    std::chrono::steady_clock::time_point last_sync;  // on the UI thread only
  };
  static std::function<void()> wake_channel(ui::Context<TerminalView>& cx,
                                            std::shared_ptr<bool> alive);
  void frame_sync(ui::Context<TerminalView>& cx, std::shared_ptr<WakeChannel> channel);
  void arm_frame(ui::Context<TerminalView>& cx, std::shared_ptr<WakeChannel> channel,
                 std::chrono::milliseconds wait);
  void blink_tick(ui::Context<TerminalView>& cx);
  Divider divider_at(uint32_t c, int32_t r) const;
  std::optional<std::string> close_mark_at(uint32_t c, int32_t r) const;
  void emit(TerminalViewEvent::Kind kind, ui::Context<TerminalView>& cx, std::string pane = {});
};

// The environment a local shell gets.
std::vector<std::pair<std::string, std::string>> local_shell_environment();
// The version the desktop program reports to its shells.
inline constexpr const char* kDesktopVersion = QUORVEL_VERSION;

}  // namespace desktop::terminal
