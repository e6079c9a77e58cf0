// The window's part that owns what the poll keeps of the shares' answers
// on its own: the loop's tick count, this machine's sessions, the windows
// of each session for the sidebar, this machine's usage report and metrics
// (with the memory figures the status bar draws), each machine's list of
// sessions with a graph, the locale check of this machine's tmux, and the
// kept pane sizes (layouts.json as read at the start, and the layout last
// seen behind each pane of the active tab). The poll's steps for them run
// here (window_poll.cpp, keep_sizes.cpp), and so do its reads of the
// window's panes (pane_poll.cpp: their windows and tmux panes, which of
// them are quiet, sessions renamed or set up again), which reach the panes
// through `PollWindow`; what else they need of the window comes through it
// or as values. The status bar, the pane bars and the sidebar read this
// face and change nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/core/local/mux.h"
#include "desktop/core/share/api.h"
#include "desktop/records/graph.h"
#include "desktop/records/metrics.h"
#include "desktop/records/replies.h"
#include "desktop/records/sessions.h"
#include "desktop/records/usage.h"
#include "desktop/status/usage_rules.h"
#include "desktop/terminal/session/share_session.h"
#include "desktop/ui/app.h"
#include "desktop/workspace/known_machines.h"
#include "desktop/workspace/layouts_file.h"
#include "desktop/workspace/machine_sessions.h"
#include "desktop/workspace/pane_sizes.h"
#include "desktop/workspace/part_reach.h"
#include "desktop/workspace/saved_panes.h"
#include "desktop/workspace/view_mode.h"
#include "desktop/workspace/window_faces.h"

namespace desktop::core {
struct LocalShare;
}  // namespace desktop::core
namespace desktop::terminal {
struct PaneRow;
}  // namespace desktop::terminal

namespace desktop::workspace {

class MachineStates;
class WindowPoll;
class WindowShare;
class WindowTabs;
struct Tab;
struct TermPane;

// The windows of one session as the poll last read them (the sidebar draws
// them).
struct SessionWindows {
  SavedTarget target;
  std::string session;
  std::vector<records::WindowInfo> windows;
};

// A pane of this machine in the active tab whose tmux window's layout is
// read: its session, its view ("<session>__<client>") and its terminal's
// size in cells.
struct SizedPane {
  uint32_t id = 0;
  std::string session, view;
  uint16_t columns = 0, rows = 0;
};

class WindowPoll {
 public:
  explicit WindowPoll(PartReach<PollWindow> reach) : reach_(reach) {}

  // The loop's next tick (the first is 1), and the ticks so far.
  uint64_t next_tick() { return ++ticks_; }
  uint64_t ticks() const { return ticks_; }

  // This machine's sessions as its share last listed them (none before
  // one answered). Each list kept makes the window's panes follow their
  // sessions' renames and opens the panes whose session was set up again.
  void refresh_local_sessions(PollWindow& window, WorkspaceCx& cx);
  const std::vector<records::SessionInfo>& local_sessions() const { return local_sessions_; }
  void keep_local_sessions(PollWindow& window, std::vector<records::SessionInfo> sessions,
                           WorkspaceCx& cx);

  // The reads of the active tab's share panes (pane_poll.cpp): their
  // windows (a pane's bar draws them); in UI mode their tmux panes, handed
  // to the terminal views with the window's mode, but for the panes in
  // `quiet`; out of it, the views' rows cleared.
  void refresh_tab_windows(PollWindow& window, WorkspaceCx& cx);
  void refresh_pane_layout(PollWindow& window, WorkspaceCx& cx,
                           const std::set<uint32_t>& quiet = {});
  // The active tab's panes of this machine whose terminals showed nothing
  // new, kept their size and whose session's windows (as the share lists
  // them, with their panes and zoom) stayed as they were since the last
  // tick: what was read of their tmux still holds. Every tenth tick none is
  // quiet (an option set by hand redraws nothing).
  std::set<uint32_t> quiet_local_panes(PollWindow& window, uint64_t tick, WorkspaceCx& cx);
  // A pane of this machine whose view got a new title: in UI mode, when it
  // is the layout's (kLayoutTitle), its rows and zoom as tmux just laid
  // them out, in the frame that draws the new layout, not at the next tick.
  void take_layout_title(PollWindow& window, uint32_t pane, WorkspaceCx& cx);
  // After a tmux command of a pane action: the tab's windows, its panes'
  // rows and their kept sizes read again.
  void read_tab_again(PollWindow& window, WorkspaceCx& cx);
  // The machines whose graphs the window shows: this machine (once its
  // share is found), then each other machine of a pane, once, in tab order.
  static std::vector<SavedTarget> graph_machines(PollWindow& window);

  // The windows of each session of `in` (machine_sessions.h) but another
  // machine's that the sidebar does not show; the lists of sessions no
  // longer listed anywhere (this machine's `local`, the account's
  // machines) go.
  void refresh_session_windows(const PollWindow& window, const SessionWorkInput& in,
                               const std::vector<records::SessionInfo>& local, WorkspaceCx& cx);
  // The same for the windows of each session of this machine and, with
  // `others`, of the account's other machines that are up, but for the
  // folded machines and sessions (machines.cpp).
  void refresh_machine_sessions(PollWindow& window, bool others, WorkspaceCx& cx);
  // Folds a session of the session list, or opens it (session_fold.h):
  // saved in the settings; an opened one's lists are read again.
  void toggle_session_fold(PollWindow& window, const SavedTarget& target,
                           const std::string& session, WorkspaceCx& cx);
  const std::vector<SessionWindows>& session_windows() const { return session_windows_; }
  // One session's windows as read (none when unknown).
  const std::vector<records::WindowInfo>* stored_windows(const SavedTarget& target,
                                                         std::string_view session) const;
  // A session's windows as read: whether they changed what is kept.
  bool keep_session_windows(const SavedTarget& target, const std::string& session,
                            std::vector<records::WindowInfo> windows);

  // Usage from this machine's share (none: not found, which clears the
  // guard mirrored into the settings); the guard is mirrored only while an
  // account is signed in. A failed read counts as no report.
  void refresh_usage(std::optional<core::ShareClient> share, bool signed_in, WorkspaceCx& cx);
  const std::optional<records::UsageReport>& usage_report() const { return usage_report_; }
  // This machine's metrics and the memory figures from them (none until
  // known); a failed read keeps the last.
  void refresh_metrics(const PollWindow& window, WorkspaceCx& cx);
  const std::optional<status::MemoryFigures>& memory_figures() const { return memory_figures_; }

  // Each machine's list of sessions with a graph, asked of `machines`; the
  // lists of other machines go. A share that refuses keeps none, one that
  // does not answer keeps its last.
  void refresh_machine_graphs(const PollWindow& window, const std::vector<SavedTarget>& machines,
                              WorkspaceCx& cx);
  const records::GraphSessionsReply* machine_graph_of(const SavedTarget& target) const;

  // Once per window, when a terminal of this machine first connects: does
  // the share's tmux give its terminals a UTF-8 locale? (No socket named
  // yet: a later connection tries again.)
  void start_locale_check(const PollWindow& window, WorkspaceCx& cx);
  bool locale_check_started() const { return locale_check_started_; }
  // The share's tmux gives its terminals no UTF-8 locale (the sidebar warns).
  bool utf8_warning() const { return utf8_warning_; }

  // Kept pane sizes (keep_sizes.cpp). layouts.json as the start read it.
  void set_layouts(SavedLayouts layouts) { layouts_ = std::move(layouts); }
  // The tmux window behind each pane of this machine in the active tab (none
  // without a terminal tab) is read but for the quiet ones, its layout
  // remembered or a remembered one put back (pane_sizes.h); what was seen
  // behind panes no longer there goes.
  void keep_pane_sizes(PollWindow& window, WorkspaceCx& cx, const std::set<uint32_t>& quiet = {});
  // A window in the background forgets what its panes saw.
  void forget_layouts_seen() { layout_seen_.clear(); }
  // The layout last seen behind each pane of the active tab, this run.
  const std::map<uint32_t, LayoutSeen>& layouts_seen() const { return layout_seen_; }

 private:
  void on_window_layout_read(PollWindow& window, uint32_t pane, PaneSizeRead read, WorkspaceCx& cx);
  void show_pane_rows(const PollWindow& window, TermPane& pane, std::vector<terminal::PaneRow> rows,
                      WorkspaceCx& cx);
  void refresh_share_pane_layout(PollWindow& window, const TermPane& pane, WorkspaceCx& cx);
  void follow_session_renames(PollWindow& window, WorkspaceCx& cx);
  void reopen_sessions_back(PollWindow& window, WorkspaceCx& cx);

  PartReach<PollWindow> reach_;
  uint64_t ticks_ = 0;
  std::vector<records::SessionInfo> local_sessions_;
  std::vector<SessionWindows> session_windows_;
  std::optional<records::UsageReport> usage_report_;
  std::optional<records::Metrics> metrics_;
  std::optional<status::MemoryFigures> memory_figures_;
  std::vector<std::pair<SavedTarget, records::GraphSessionsReply>> machine_graphs_;
  bool utf8_warning_ = false;
  bool locale_check_started_ = false;
  SavedLayouts layouts_;
  std::map<uint32_t, LayoutSeen> layout_seen_;
};

}  // namespace desktop::workspace
