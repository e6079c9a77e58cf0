// The window's part that runs what the user does to panes: the pane
// actions by their roads (the window for a local shell, this machine's
// tmux on the share's socket, the share's POST /api/action; pane_roads.h
// decides), new sessions and local shells, the links clicked in a
// terminal, and the closes that ask first (the share that holds a pane
// says what closing would end, the user is asked when something runs).
// It keeps nothing of its own: every path captures what it acts on when it
// begins, so an answer that comes after the focus moved acts on what the
// user was asked about, or on nothing when that is gone. Its flows
// (pane_actions.cpp, panes.cpp, close_flow.cpp) ask the window through
// `PanesWindow`, which holds the tabs' own asks; their tasks come back
// through the window's weak handle and the part's reach.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/core/local/mux.h"
#include "desktop/records/close_preview.h"
#include "desktop/records/json_value.h"
#include "desktop/terminal/session/share_session.h"
#include "desktop/workspace/pane_ref.h"
#include "desktop/workspace/pane_roads.h"
#include "desktop/workspace/part_reach.h"
#include "desktop/workspace/window_faces.h"
#include "desktop/workspace/window_tabs.h"

namespace desktop::core {
struct LocalShare;
}  // namespace desktop::core

namespace desktop::workspace {

class PaneFlows;
class WindowAccount;
class WindowPoll;
struct ShellLink;

class PaneFlows {
 public:
  explicit PaneFlows(PartReach<PanesWindow> reach) : reach_(reach) {}

  // Pane actions by their roads (pane_actions.cpp): `n` is Goto's position.
  void pane_action(PanesWindow& win, PaneAction action, size_t n, WorkspaceCx& cx);
  // A pane action for the focused share pane, or for a given pane (its
  // view's client). A failure is logged as the step that sent it: a warning
  // of its own, or the previous-pane step's note.
  enum class ActionStep { Action, PreviousPane };
  void send_pane_action(PanesWindow& win, std::string action, std::optional<records::Json> arg,
                        WorkspaceCx& cx);
  void send_pane_action_to(PanesWindow& win, const PaneRef& ref, std::string action,
                           std::optional<records::Json> arg, WorkspaceCx& cx,
                           ActionStep step = ActionStep::Action);
  // tmux on this machine's share's socket; its outcome reads the tab again.
  void run_local_mux(PanesWindow& win, std::vector<std::string> args, WorkspaceCx& cx);

  // A new session named "desk" (else desk2, desk3, ...: the first the
  // machine's known sessions do not use) on the machine, opened once its
  // share made it (panes.cpp).
  void new_session(PanesWindow& win, const SavedTarget& target, WorkspaceCx& cx);
  // A new tab with a shell of this machine (no multiplexer), in the focused
  // local shell's folder when there is one.
  void new_shell(PanesWindow& win, WorkspaceCx& cx);
  // A local shell beside the focused pane, or beside a given pane of the
  // active tab (a shell bar's button), in that shell's folder.
  void split_local_shell(PanesWindow& win, bool column, WorkspaceCx& cx);
  void split_local_shell_beside(PanesWindow& win, uint32_t pane, bool column, WorkspaceCx& cx);

  // A link clicked in a local shell: opened as a document when it can be;
  // otherwise the shell's terminal flashes "not opened: <why>".
  void open_local_shell_link(uint32_t pane, std::string link, WorkspaceCx& cx);
  // A link clicked in a pane of this machine's share: resolved against the
  // folder of the tmux pane under it (else of the view's active pane), read
  // from tmux; the same Markdown rule and notice as a local shell's.
  void open_pane_folder_link(PanesWindow& win, uint32_t pane, std::string link,
                             std::optional<std::string> mux_pane, WorkspaceCx& cx);

  // The closes (close_flow.cpp). ClosePane: a focused local shell ends
  // (asking when programs run in it); a share pane's window is previewed,
  // the user asked when something runs, then "close-pane" goes to that
  // pane.
  void close_focused_pane(PanesWindow& win, WorkspaceCx& cx);
  void close_local_shell(PanesWindow& win, uint32_t pane, WorkspaceCx& cx);
  // A terminal view's close of one of its tmux panes ("%3"): this
  // machine's panes only (another machine's tmux is not reached from here).
  void close_mux_pane(PanesWindow& win, uint32_t pane, std::string mux_pane, WorkspaceCx& cx);
  // The close control beside a window in the pane bar: always asks.
  void close_session_window(PanesWindow& win, uint32_t pane, std::string window_id,
                            std::string window_name, WorkspaceCx& cx);
  // Ends a whole session after asking; `prefix` leads the detail.
  void end_session(PanesWindow& win, SavedTarget target, std::string session,
                   std::optional<std::string> prefix, WorkspaceCx& cx);

 private:
  using PreviewDone =
      std::function<void(PanesWindow&, std::optional<records::ClosePreview>, WorkspaceCx&)>;
  // The kind of the focused pane, whose roads the pane actions take.
  static PaneKind focused_pane_kind(PanesWindow& win);
  // The share's panes of the focused pane's active window, then select-pane
  // of the one before the active one.
  void select_previous_pane(PanesWindow& win, WorkspaceCx& cx);
  // GET /api/close on the machine; `done` gets the preview, or none when it
  // failed.
  void fetch_close_preview(PanesWindow& win, const SavedTarget& target, std::string session,
                           std::optional<std::string> window, PreviewDone done, WorkspaceCx& cx);
  // The answer of a link's open, for the pane whose terminal was clicked: a
  // refusal flashes over it, a document opens in this machine's documents
  // tab.
  static void apply_document_link(PanesWindow& win, uint32_t pane,
                                  std::variant<ShellLink, std::string> v, WorkspaceCx& cx);

  PartReach<PanesWindow> reach_;
};

}  // namespace desktop::workspace
