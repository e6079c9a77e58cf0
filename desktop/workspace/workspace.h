// The window's root view: its tabs of split terminal panes on share
// sessions, this machine's share, the poll that keeps them current and the
// files that bring them back. Everything here runs on the UI thread, which
// alone changes a Workspace; network work runs on the runtime and comes
// back as an update of the entity (a result whose window is gone is
// dropped). The operations are spread over the folder's files, each
// named below where its methods are declared: workspace.cpp (start, saved
// tabs), tabs.cpp, panes.cpp, render.cpp, strip_view.cpp (the tab strip and
// the pane bars) and poll.cpp among them. A view tab's content is its
// family's (desktop/<family>/tab.h); the workspace opens it, keeps it in
// its Tab and hands its events on.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/core/local/local.h"
#include "desktop/core/update/self_update.h"
#include "desktop/graph/graph_events.h"
#include "desktop/records/agents.h"
#include "desktop/records/auth.h"
#include "desktop/records/graph.h"
#include "desktop/records/metrics.h"
#include "desktop/records/ptys.h"
#include "desktop/records/replies.h"
#include "desktop/records/sessions.h"
#include "desktop/records/usage.h"
#include "desktop/records/version.h"
#include "desktop/sidebar/sidebar_model.h"
#include "desktop/status/usage_rules.h"
#include "desktop/terminal/session/local_shell.h"
#include "desktop/terminal/session/share_session.h"
#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/image.h"
#include "desktop/ui/tab_content.h"
#include "desktop/ui/text_input.h"
#include "desktop/vault/web_timing.h"
#include "desktop/workspace/account_menu.h"
#include "desktop/workspace/close_text.h"
#include "desktop/workspace/desktop_updates.h"
#include "desktop/workspace/layouts_file.h"
#include "desktop/workspace/machine_links.h"
#include "desktop/workspace/machine_sessions.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/pane_bar_clicks.h"
#include "desktop/workspace/pane_bar_fit.h"
#include "desktop/workspace/pane_ref.h"
#include "desktop/workspace/pane_roads.h"
#include "desktop/workspace/pane_sizes.h"
#include "desktop/workspace/pane_tree.h"
#include "desktop/workspace/phone_card.h"
#include "desktop/workspace/placement.h"
#include "desktop/workspace/projects.h"
#include "desktop/workspace/qv_updates.h"
#include "desktop/workspace/qv_upgrade.h"
#include "desktop/workspace/restore_check.h"
#include "desktop/workspace/restore_prompt.h"
#include "desktop/workspace/saved_tabs.h"
#include "desktop/workspace/session_back.h"
#include "desktop/workspace/session_follow.h"
#include "desktop/workspace/shell_proc.h"
#include "desktop/workspace/sidebar_flows.h"
#include "desktop/workspace/strip_layout.h"
#include "desktop/workspace/tab_key.h"
#include "desktop/workspace/vault_index.h"
#include "desktop/workspace/view_mode.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_agents.h"
#include "desktop/workspace/window_awake.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/window_chat.h"
#include "desktop/workspace/window_pick.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/window_projects.h"
#include "desktop/workspace/window_sidebar.h"
#include "desktop/workspace/window_strip.h"
#include "desktop/workspace/window_tabs.h"

namespace desktop::ui {
class Window;
}

namespace desktop::settings {
struct Skills;
}  // namespace desktop::settings

namespace desktop::chat {
class ChatView;
}  // namespace desktop::chat
namespace desktop::core {
struct AccountMachinesAnswer;
}
namespace desktop::graph {
class GraphView;
struct GraphViewOptions;
}  // namespace desktop::graph
namespace desktop::status {
struct StatusBarInput;
}  // namespace desktop::status
namespace desktop::terminal {
class TerminalView;
struct PaneRow;
}  // namespace desktop::terminal

namespace desktop::workspace {

struct ShellLink;

// This machine's share: sought (with what is happening), gone (with why),
// or found.
struct ShareLooking {
  std::string text;
};
struct ShareStopped {
  std::string reason;
};
struct ShareFound {
  core::LocalShare share;
};
using LocalShareState = std::variant<ShareLooking, ShareStopped, ShareFound>;

// A subagent's conversation shown over a pane, read only, until its back
// button: its key "<agent pane>/<subagent>", the window agent's pane id, the
// agent's name and the subagent's type for the bar above it.
struct SubagentChat {
  std::string kind = "subagent";
  std::string key;
  std::string agent_pane;
  std::string name;
  std::string title;
  ui::Entity<chat::ChatView> view;
};

struct TermPane {
  uint32_t id = 0;
  SavedTarget target;
  std::string session;
  // The pane's own view of the session on the share is "<session>__<client>".
  std::string client_name;
  ui::Entity<terminal::TerminalView> terminal;
  ui::Subscription terminal_events;
  std::vector<records::WindowInfo> windows;
  bool zoomed = false;
  bool marked = false;
  bool local_shell = false;
  // A window picked before the terminal connected, sent when it does.
  std::optional<WindowPick> pending_window;
  // The window has seen its terminal connect (the status alone, set on
  // the network thread, can run ahead of the window).
  bool connected = false;
  // The agent picked on the pane bar: the pane's agent while the session
  // has it.
  std::optional<std::string> picked_agent;
  // The agent's chat shown in place of the terminal, while set.
  std::optional<ui::Entity<chat::ChatView>> chat;
  ui::Subscription chat_events;
  std::optional<SubagentChat> subagent_chat;
  // What this machine's session lists told of the pane's session: once it
  // ended, a session of its name made anew is opened again.
  SessionSeen session_seen;
  // The session's id as the share lists it: the pane follows the session
  // across renames by it (session_follow.h).
  SessionIdentity session_identity;
  // What the last tick saw of the terminal, for quiet_local_panes.
  struct TmuxSeen {
    uint64_t outputs = 0;
    int columns = 0, rows = 0;
    std::vector<records::WindowInfo> windows;
  };
  std::optional<TmuxSeen> tmux_seen;
};

// The shell of a local shell pane while it runs.
std::optional<ShellProcess> shell_process_of(const TermPane& pane, ui::App& app);

// A machine as the upgrade records name it: "local", or its slug.
std::string upgrade_key(const SavedTarget& target);

// One tab: a terminal tab's panes and their layout, or a view tab's
// content.
struct Tab {
  TabKey key;
  std::vector<TermPane> panes;
  PaneTree layout;
  uint32_t focused = 0;
  // What a view tab shows: one family's tab (desktop/<family>/tab.h); none
  // on a terminal tab.
  std::shared_ptr<ui::TabContent> content;
  // The workspace's subscription to the tab's view.
  ui::Subscription view_events;
};

// The tab's content when it is a family's tab of type T, else null.
template <class T>
T* content_as(Tab& tab) {
  return dynamic_cast<T*>(tab.content.get());
}
template <class T>
const T* content_as(const Tab& tab) {
  return dynamic_cast<const T*>(tab.content.get());
}
// The view of a family's tab of type T that the tab shows, if it is one.
template <class T>
auto view_of(const Tab& tab) -> std::optional<decltype(T::view)> {
  if (const T* t = content_as<T>(tab)) return t->view;
  return std::nullopt;
}

// How a window's panes reach their shares, and the window's clocks. The
// program takes the defaults; tests shorten the clocks.
struct WorkspaceOptions {
  // The connector of a pane's machine; by default the window's machine
  // links: this machine's share through agent.json, another machine's
  // through the link the control plane opens.
  std::function<terminal::Connector(const SavedTarget&)> connector_for;
  std::chrono::milliseconds poll_period{3000};
  // The CI board's clock (tests move it on to reach the board's intervals).
  std::function<std::chrono::steady_clock::time_point()> ci_clock;
  // The vault pages' clock and time limits (tests shorten them).
  vault::VaultWebTiming vault_web_timing;
  // How long the sidebar's note shows: an outcome, and a failure.
  std::chrono::milliseconds note_period{6000};
  std::chrono::milliseconds failure_note_period{12000};
  // How often the window asks whether an agent works (to keep the computer
  // awake).
  std::chrono::milliseconds awake_period{15000};
  // The desktop program's updates: the first pass of the update loop, where
  // releases come from, the program's folder and how the new program is
  // started (tests give their own; none: the installed program's).
  std::chrono::milliseconds update_first_wait{30000};
  core::UpdateSource update_source;
  std::function<base::Result<std::string>()> app_folder;
  std::function<base::Status(const std::string&)> start_new_version;
  // Look for (and start) this machine's share when the window opens.
  bool find_share = true;
  terminal::ShareLoopOptions loop;
  // A local shell pane's program and environment (the user's shell).
  terminal::LocalShellOptions shell;
  // The what's-new check's wait after the window is built; none: no check.
  std::optional<std::chrono::milliseconds> whats_new_wait = std::chrono::milliseconds(2000);
  // How long one machine's restore check may take before the saved tabs
  // are reopened without its answer.
  std::chrono::milliseconds restore_check_limit = kRestoreCheckLimit;
  // Called with the options of every graph view the window makes (tests
  // shorten its clocks).
  std::function<void(graph::GraphViewOptions&)> graph_view;
  // Ask qv again about the orchestration skills once this machine's share
  // is found.
  bool skills_check = true;
};

class Workspace : private PollWindow,
                  private UpdateWindow,
                  private QvUpgradeWindow,
                  private MachineWindow,
                  private ProjectWindow,
                  private AccountWindow,
                  private CardsWindow,
                  private AgentsWindow,
                  private SidebarWindow,
                  private AwakeWindow,
                  private ChatWindow,
                  private StripWindow,
                  private TabsWindow {
 public:
  using Cx = ui::Context<Workspace>;
  // What the families' tabs reach of the window (tab_host.h).
  friend class WorkspaceTabHost;

  Workspace();
  ~Workspace();
  Workspace(Workspace&&);
  Workspace& operator=(Workspace&&);

  // Builds the window's root and starts its search for this machine's share
  // and its loops. The first workspace of the application is the main
  // window: only the main window writes tabs.json and window.json.
  static ui::Entity<Workspace> open(ui::Window& window, WorkspaceOptions options = {});

  ui::AnyElement render(ui::Window& window, Cx& cx);

  // What check_saved_tabs hands the machines' answer to; a check that
  // gives no answer at all counts as every machine keeping its panes.
  using SavedTabsChecked = std::function<void(Workspace&, RestoreCheckResult, SavedTabs, Cx&)>;

  // Tabs (tabs.cpp; the tabs' own flows are the part's, window_tabs.h).
  void close_window(Cx& cx);
  // Activates the window's Settings tab, else another window's (brought
  // forward), opening one here only when no window shows it.
  void open_settings(Cx& cx);
  // What the status bar draws now, and the roads of its clicks.
  status::StatusBarInput status_bar_input(Cx& cx);
  // The What's new tab: by the user (the view reads the running version's
  // notes itself), or by the check after an update with the changelog and
  // the version last seen.
  void open_whats_new(Cx& cx);
  // The graph tab of a machine's session (the view tabs' part's, for the
  // pane bars' drawing; tab_host.cpp), pointed at `window`.
  void open_graph_tab(const SavedTarget& target, const std::string& session,
                      std::optional<int64_t> window, Cx& cx);

  // Panes (panes.cpp).
  // A new session named "desk" (else desk2, desk3, ...: the first the
  // machine's known sessions do not use) on the machine, opened once its
  // share made it.
  void new_session(const SavedTarget& target, Cx& cx);
  // A new tab with a shell of this machine (no multiplexer), in the focused
  // local shell's folder when there is one.
  void new_shell(Cx& cx);
  TermPane new_local_shell_pane(std::optional<std::string> folder, Cx& cx);
  std::string this_machine_name() const override;

  // The poll and pane actions (poll.cpp).
  // Tick n of the 3 s loop (the first is 1); nothing while the window is
  // not the active one.
  void poll_tick(uint64_t n, bool window_active, Cx& cx);

  // Chat mode (window_chat.h) for a pane of the active tab (the pane bar's
  // switch), which becomes the focused one.
  void toggle_pane_chat(uint32_t pane_id, Cx& cx) { chat_part.toggle_pane(*this, pane_id, cx); }
  // A link clicked in a local shell: opened as a document when it can be;
  // otherwise the shell's terminal flashes "not opened: <why>".
  void open_local_shell_link(uint32_t pane, std::string link, Cx& cx);
  // A link clicked in a pane of this machine's share: resolved against the
  // folder of the tmux pane under it (else of the view's active pane), read
  // from tmux; the same Markdown rule and notice as a local shell's.
  void open_pane_folder_link(uint32_t pane, std::string link, std::optional<std::string> mux_pane,
                             Cx& cx);

  // Closing with a question first (close_flow.cpp). The share that holds a
  // pane is asked what closing would end; the user is asked when something
  // runs; the close then acts on what the path captured when it began.
  // A pane action for that pane (its view's client), not the focused one.
  // A failure is logged as the step that sent it: a warning of its own, or
  // the previous-pane step's note.
  enum class ActionStep { Action, PreviousPane };
  // A terminal view's close of one of its tmux panes ("%3"): this
  // machine's panes only (another machine's tmux is not reached from here).
  void close_mux_pane(uint32_t pane, std::string mux_pane, Cx& cx);

  // What the drawing's free helpers read of the window (strip_view.cpp,
  // pane_menu.cpp): a machine's colour slot, its agents.
  const StripWindow& strip_reads() const { return *this; }

 private:
  // What the strips' drawing reads and its clicks (strip_view.cpp,
  // pane_bar_clicks.h). A machine's slot of the palette's machine colours
  // (machine_colors.cpp).
  size_t machine_slot(const SavedTarget& target, ui::App& app) const override;
  const sidebar::AgentList* machine_agents(const sidebar::MachineTarget& machine) const override {
    return agent_lists.map().agents_of(machine);
  }
  // The clicked pane becomes its tab's focused pane (when the click takes
  // it), so that the action after it acts there; the keyboard stays where
  // it was.
  void pane_bar_clicked(PaneBarClick click, Cx& cx) override;
  void send_pane_action(std::string action, std::optional<records::Json> arg, Cx& cx);

  // The workspace's own steps: called from its members only (tests drive
  // a reopened tab's check, a session's fold and the keyboard's holder
  // alone through the probe).
  void finish_start(core::LocalShare share, std::optional<std::string> session, Cx& cx) override;
  void save_placement_now();
  void finish_reopen_tab(RestoreCheckResult result, SavedTabs saved, Cx& cx);
  // The list, menu, popup or card that takes the window's keys now
  // (key_holders.cpp): the open one whose field or card has the keyboard,
  // else the topmost open one; none while nothing is open. Its name:
  // "pane-window-list", "rename-card", ...
  std::optional<std::string_view> keyboard_holder(const ui::Window& win, ui::App& app) const;
  void refresh_tab_windows(Cx& cx) override { window_poll.refresh_tab_windows(*this, cx); }
  // Folds a session of the session list, or opens it (session_fold.h):
  // saved in the settings; an opened one's lists are read again.
  void toggle_session_fold(const SavedTarget& target, const std::string& session, Cx& cx);
  // Writes tabs.json when this is the main window and its start has read
  // the file back.
  void save_tabs() override;
  TermPane* focused_pane() { return tab_part.focused_pane(); }
  // A window whose tabs merged into another: nothing more is written from
  // it, and it closes.
  void close_merged_away(Cx& cx);

  // Merge All Windows (merge_windows.cpp): every other window's tabs that a
  // saved form makes again move into the main window, which saves them; the
  // other windows close.
  static void merge_windows(ui::App& app);

  // The entry points of the window's own drawing, key holders, tab host
  // and parts.
  void ensure_qv_running(Cx& cx);
  // The last closed tab, without the sessions that ended since.
  void reopen_tab(Cx& cx);
  // A tab released outside the strip (`position` in the window): into the
  // window under it, else into a window of its own (drag_out.cpp).
  void drag_tab_out(size_t index, ui::Point position, Cx& cx);
  // Whether a card over the window (a rename, the upgrade, the restore
  // question, a project) holds the keyboard: a tab or pane brought forward
  // meanwhile by an answer or a shell that ended leaves it there (the
  // card's backdrop keeps the user's own presses from the window).
  bool card_holds_keyboard(const ui::Window& win, ui::App& app) const override;
  // This machine's slug ("local" while unknown; machine_colors.cpp).
  std::string this_machine_slug() const;
  // The colour of every known machine that has none yet goes into
  // machineColors, where it stays.
  void assign_machine_colors(Cx& cx) override;
  // The orchestration run the focused pane of this machine offers to save
  // (focused_run.h); none on a view tab, a local shell or another machine.
  std::optional<std::string> run_of_focused_pane() const override;
  // Pane actions by their roads (pane_actions.cpp, roads in pane_roads.h):
  // `n` is Goto's position.
  void pane_action(PaneAction action, size_t n, Cx& cx);
  // The same beside a given pane of the active tab (a shell bar's button).
  void split_local_shell_beside(uint32_t pane, bool column, Cx& cx);
  // Tells the share of every session of another machine in the window's
  // tabs whether the window is in UI mode (view_mode.h); a newer toggle of
  // a session supersedes the older one's retries.
  void tell_view_mode(Cx& cx);
  // Opens the prompt in this window; `on_first` runs, with the workspace
  // if it is still there, only when the first answer is chosen.
  void ask_user(PromptText prompt, std::function<void(Workspace&, Cx&)> on_first, Cx& cx) override;
  void close_local_shell(uint32_t pane, Cx& cx);
  // The close control beside a window in the pane bar: always asks.
  void close_session_window(uint32_t pane, std::string window_id, std::string window_name, Cx& cx);
  // The sidebar (sidebar.cpp): what it draws, and what its rows do.
  sidebar::SidebarModel sidebar_model(ui::App& app) const;
  // Whether role edits reach that machine's share.
  bool roles_allowed(const sidebar::MachineTarget& machine) const override;
  // The role field for a window's worker, when roles reach its share.
  void begin_role_edit(const sidebar::MachineTarget& machine, const std::string& session,
                       int64_t window, Cx& cx);
  // The window, looked up by its handle: it may close before this record
  // goes.
  ui::Window* live_window(ui::App& app) const override;
  // The sidebar gives way to the terminal in a narrow window
  // (sidebar.cpp): its width as drawn, none while it is closed or gives
  // way.
  std::optional<float> shown_sidebar_width(ui::App& app) const;
  // Whether the sidebar shows what another machine's session holds: it is
  // drawn and the session's block is near the list's view, or not laid out
  // yet (sidebar.cpp); and whether it shows anything of the machine (a
  // session of it, or its row when it lists none). What a view does not
  // show is not asked of the machine, so that a long list opens no more
  // than the view needs.
  bool sidebar_shows_session(const std::string& slug, std::string_view session,
                             ui::App& app) const override;
  bool sidebar_shows_machine(const records::Machine& m, ui::App& app) const;
  const std::vector<records::Machine>& known_account_machines() const override {
    return account.machines();
  }

  // The end of the search for this machine's share (the waiting step of
  // ensure_qv_running): its state, then the start goes on.
  void qv_start_wait(std::optional<base::Result<core::LocalShare>> outcome, Cx& cx);

  // Checks the saved tabs' sessions on their machines, then reopens what is
  // left of them (else opens `session`) and saves.
  void start_tabs_wait(SavedTabs saved, std::string session, Cx& cx);
  void check_saved_tabs(SavedTabs saved, Cx& cx, SavedTabsChecked then);
  void on_saved_tabs_checked(RestoreCheckResult result, SavedTabs saved, std::string session,
                             Cx& cx);

  // A Settings, Shortcuts or What's new tab of another open window: that
  // window comes forward with the tab active, after this update. False
  // when no other window shows one.
  bool show_in_other_window(const TabKind& kind, Cx& cx);

  // The machine's display name: this machine's, or the remote's name.
  std::string machine_display_name(const SavedTarget& target) const override;

  TermPane new_session_pane(const SavedTarget& target, const std::string& session, Cx& cx,
                            SessionIdentity identity = {}) override;
  std::optional<Tab> make_view_tab(const TabKind& key, const records::TabFacts& facts,
                                   Cx& cx) override;
  void release_view_tab(std::shared_ptr<ui::TabContent> content, Cx& cx) override;
  std::vector<std::string> known_machine_slugs() const;

  // While this machine's share is stopped, each poll asks whether one
  // answers again (poll.cpp).
  void refresh_stopped_share(Cx& cx);

  // This machine's views of the window's panes told the window's mode on
  // the share's tmux (view_mode.h); toggles are numbered.
  void tell_local_view_mode(Cx& cx);

  // The windows of each session of this machine and, with `others`, of
  // the account's other machines that are up; lists of sessions no longer
  // listed anywhere go.
  void refresh_machine_sessions(bool others, Cx& cx);

  // How the poll reaches a machine: this machine's share by its record
  // (none before it is found), another through the window's links.
  std::optional<terminal::Connector> connector_of(const SavedTarget& target) const override;

  // The kind of the focused pane, whose roads the pane actions take.
  PaneKind focused_pane_kind() const;

  // A local shell beside the focused pane, in the focused shell's folder.
  void split_local_shell(bool column, Cx& cx);

  // The share's panes of the focused pane's active window, then select-pane
  // of the one before the active one.
  void select_previous_pane(Cx& cx);

  // The windows, pane rows, agents and versions not yet known of the
  // active tab's share panes, read again (poll.cpp).
  void refresh_tab_sessions(Cx& cx) override;

  // tmux on this machine's share's socket; its outcome refreshes the tab.
  void run_local_mux(std::vector<std::string> args, Cx& cx) override;

  void send_pane_action_to(const PaneRef& ref, std::string action, std::optional<records::Json> arg,
                           Cx& cx, ActionStep step = ActionStep::Action);

  // GET /api/close on the machine; `done` gets the preview, or none when it
  // failed.
  void fetch_close_preview(
      const SavedTarget& target, std::string session, std::optional<std::string> window,
      std::function<void(Workspace&, std::optional<records::ClosePreview>, Cx&)> done, Cx& cx);

  // workspace::ClosePane: a focused local shell ends (asking when programs
  // run in it); a share pane's window is previewed, the user asked when
  // something runs, then "close-pane" goes to that pane.
  void close_focused_pane(Cx& cx);

  // Ends a whole session after asking; `prefix` leads the detail.
  void end_session(SavedTarget target, std::string session, std::optional<std::string> prefix,
                   Cx& cx) override;

  // What the application's menus show of the account, from this window.
  AccountMenuState account_menu_state() const;

  void set_pane_flash(uint32_t pane, Cx& cx) override;

  // The sidebar edge released: its width is saved.
  void end_sidebar_resize(Cx& cx);

  // The agents of every machine (agents.cpp). This machine's come with the
  // poll; another machine's when its sessions are read and after an
  // orchestration step touched it. An equal list changes nothing and draws
  // nothing.
  void refresh_local_agents(Cx& cx);
  void refresh_machine_agents(const sidebar::MachineTarget& machine, Cx& cx) override;
  void refresh_all_machine_agents(bool asked, Cx& cx) override;

  // Once a second: a redraw while a subagent runs.
  void running_redraw_tick(Cx& cx);

  // Tests reach the record through this one friend (workspace_testing.h).
  friend struct WorkspaceProbe;

  // What holds the keyboard while it is open (key_holders.cpp), and what a
  // key does while one is: true when it goes no further.
  struct KeyHolder;
  const KeyHolder* holder_of_keys(const ui::Window& win, ui::App& app) const;
  bool hold_key(const ui::KeyDownEvent& e, ui::Window& win, Cx& cx);

  // The window's drawing (render.cpp, strip_view.cpp, pane_menu.cpp,
  // sidebar.cpp, restore_card.cpp, upgrade_card.cpp): each part reads the
  // record (`w` is this workspace), records only where it laid things out
  // (in the strip's and the sidebar's parts) and hands its clicks back; the
  // helpers of a file that read the record's private parts are that file's
  // nested part.
  struct FrameDrawing;
  struct StripDrawing;
  class WindowSidebarActions;
  // The tab strip: the title bar's content.
  static ui::AnyElement render_tab_strip(const Workspace& w, ui::Window& window, Cx& cx);
  // The card of every tab ("tab-list"), over the window while the strip's
  // list button holds it open: a row switches to its tab, "✕" closes it.
  static ui::AnyElement render_tab_list(const Workspace& w, Cx& cx);
  // The list of every window of a pane, under its bar's "N more" while
  // `window_list` is open for it ("pane-window-list"); none otherwise.
  static std::optional<ui::AnyElement> render_window_list(const Workspace& w, ui::Window& window,
                                                          Cx& cx);
  // The menu of a pane bar too narrow for its controls ("pane-menu-list"),
  // under its "⋯" while `pane_menu` is open for it; none otherwise.
  static std::optional<ui::AnyElement> render_pane_menu(const Workspace& w, ui::Window& window,
                                                        Cx& cx);
  // A share pane's bar: shown in UI mode, in a tab of several panes, or
  // while its session has an agent; none otherwise.
  static std::optional<ui::AnyElement> render_pane_bar(const Workspace& w, const TermPane& pane,
                                                       ui::Window& window, Cx& cx);
  // A local shell's bar (in UI mode, or in a tab of several panes): ">_"
  // and its title, a new shell to the right or below, and its close.
  static std::optional<ui::AnyElement> render_shell_bar(const Workspace& w, const TermPane& pane,
                                                        ui::Window& window, Cx& cx);
  // The sidebar column at its rem size (sidebarFontSize / 0.875).
  static ui::AnyElement render_window_sidebar(const Workspace& w, Cx& cx);
  // Drawn while the window shows a restore prompt. Neither its backdrop
  // nor Escape closes it: only its buttons and Enter answer it.
  static ui::AnyElement render_restore_card(const Workspace& w, Cx& cx);
  // The qv update card of a machine, while one is open.
  static ui::AnyElement render_upgrade_card(const Workspace& w, ui::Window& win, Cx& cx);

  // Each part's reach: the window as that part's interface.
  template <class Face>
  static Face& face(Workspace& w) {
    return w;
  }
  template <class Face>
  static const Face& face(const Workspace& w) {
    return w;
  }

  // The record, by what it serves.

  // The window and its role: its handle, options, client name, main or not,
  // placement and size.
  uint64_t window_handle = 0;
  WorkspaceOptions options;
  std::string client_id;
  // Not the main window: writes neither tabs.json nor window.json.
  bool secondary = false;
  // Set once the start has read tabs.json back (or found none).
  bool saving_enabled = false;
  std::optional<Placement> pending_placement;
  ui::Task placement_timer;
  // The window's size at the last render.
  float window_width = 0, window_height = 0;
  ui::FocusHandle focus_handle;

  // This machine's share and the roads to the other machines.
  MachineLinksHandle machine_links = std::make_shared<MachineLinks>();
  LocalShareState local_share = ShareLooking{"looking for qv\u2026"};
  bool share_probe_running = false;
  ViewGeneration local_view_generation = std::make_shared<std::atomic<uint64_t>>(0);
  // This machine's share while the restore question holds the start (the
  // sidebar knows this machine by it); finish_start drops it.
  std::optional<core::LocalShare> share_in_question;

  // The tabs and their panes (window_tabs.h).
  WindowTabs tab_part{&face<TabsWindow>};
  WindowTabs& tabs() override { return tab_part; }
  // A pane's view sent to a window of its session (rename.cpp).
  void goto_window(const PaneRef& ref, int64_t index, Cx& cx) override;
  bool ui_mode = false;
  // Agents shown as chat, by (machine, agent id), and the flows that keep
  // the panes showing them (window_chat.h).
  WindowChat chat_part{&face<ChatWindow>};
  WindowChat& chat() override { return chat_part; }
  // The newest view-mode toggle of each "<slug>\n<name>\n<session>".
  std::map<std::string, ViewGeneration> view_generations;
  // And the lock its requests take one at a time.
  std::map<std::string, ViewSending> view_sending;
  // The answer of a link's open, for the pane whose terminal was clicked
  // (pane_actions.cpp): a refusal flashes over it, a document opens in this
  // machine's documents tab.
  static void apply_document_link(Workspace& w, uint32_t pane,
                                  std::variant<ShellLink, std::string> v, Cx& c);

  // The tab strip, the pane bars' lists and menus, and the splits'
  // dividers (window_strip.h).
  WindowStrip strip;
  WindowStrip& window_strip() override { return strip; }
  // The desktop program's updates (desktop_updates.h), and what they ask
  // of the window.
  DesktopUpdates updates{&face<UpdateWindow>};
  DesktopUpdates& desktop_updates() override { return updates; }
  bool keeps_files() const override { return saving_enabled; }
  void save_files() override;

  // What the poll keeps of the shares' answers on its own (window_poll.h),
  // and what it asks of the window.
  WindowPoll window_poll{&face<PollWindow>};
  WindowPoll& poll() override { return window_poll; }
  std::optional<core::MuxTarget> local_mux() const override;
  bool in_ui_mode() const override { return ui_mode; }
  ViewGeneration view_generation() const override { return local_view_generation; }
  void share_stopped(std::string reason) override { local_share = ShareStopped{std::move(reason)}; }
  // This window's keep-awake hold and its tick (window_awake.h).
  WindowAwake awake_hold{&face<AwakeWindow>};
  WindowAwake& awake() override { return awake_hold; }
  // This machine's vault index, read again each tick its file's time moved.
  VaultIndexCache vault_index;
  // The status bar's usage and memory pop-up is open.
  bool usage_popup_open = false;
  ui::BoundsHandle status_usage_bounds = std::make_shared<ui::BoundsRecord>();
  // What each machine's qv last answered, and the checks that ask
  // (machine_states.h); what they ask of the window.
  MachineStates machine_answers{&face<MachineWindow>};
  MachineStates& machine_states() override { return machine_answers; }
  std::vector<SavedTarget> looked_at_machines() const override;

  // qv updates of the machines (qv_updates.h), and what they ask of the
  // window.
  QvUpdates upgrades{&face<QvUpgradeWindow>};
  QvUpdates& qv_updates() override { return upgrades; }
  void qv_upgraded(const SavedTarget& target, Cx& cx) override;
  // The version of each machine of the window whose version is not known
  // (poll.cpp).
  void check_machine_version(Cx& cx) override;

  // The account and its flows (window_account.h), and what they ask of
  // the window.
  WindowAccount account{&face<AccountWindow>};
  WindowAccount& account_state() override { return account; }
  void forget_machine_links() override;
  void fetch_missing_avatars(const std::vector<records::WindowInfo>& windows, Cx& cx) override {
    account.fetch_missing_avatars(windows, cx);
  }

  // The cards over the window, and the dialogs and questions they wait on:
  // the rename cards, the phone card, the qv update card, the restore
  // question, the compose card and the window's message (window_cards.h).
  WindowCards cards{&face<CardsWindow>};
  WindowCards& window_cards() override { return cards; }
  void focus_active_pane(Cx& cx) override {
    if (TermPane* p = focused_pane()) tab_part.focus_pane(*this, p->id, cx);
  }
  const core::LocalShare* found_share() const override {
    const auto* f = std::get_if<ShareFound>(&local_share);
    return f ? &f->share : nullptr;
  }
  const ui::FocusHandle& root_focus() const override { return focus_handle; }
  terminal::Connector options_connector(const SavedTarget& target) const override {
    return options.connector_for(target);
  }
  void show_share_looking(std::string text) override {
    local_share = ShareLooking{std::move(text)};
  }
  // The view tabs' own work and state: the session graphs, the vault pages
  // being let go, the CI board (view_tabs.h).
  ViewTabs view_tabs;
  // The project files: the card, the runs archived from this window and
  // the flows (window_projects.h), and what they ask of the window.
  WindowProjects window_projects{&face<ProjectWindow>};
  WindowProjects& projects() override { return window_projects; }
  void show_opened_project(std::optional<std::string> session, Cx& cx) override;

  // The sidebar's passing state (window_sidebar.h), and its flows on the
  // agents with what they keep (sidebar_flows.h) and ask of the window.
  WindowSidebar window_sidebar;
  SidebarFlows side_flows{&face<SidebarWindow>};
  SidebarFlows& sidebar_flows() override { return side_flows; }
  std::chrono::milliseconds note_period(bool success) const override {
    return success ? options.note_period : options.failure_note_period;
  }
  // Every machine's agents, this machine's tallies and questions by
  // session, and the lookups' view (window_agents.h; the sidebar's agents
  // tree and the pane bars read them), and what they ask of the window.
  WindowAgents agent_lists;
  WindowAgents& window_agents() override { return agent_lists; }
  std::optional<std::string> this_slug() const override;
  const std::vector<records::WindowInfo>* stored_windows(const sidebar::MachineTarget& m,
                                                         std::string_view session) const override;
  const std::vector<records::WindowInfo>* listed_windows(const sidebar::MachineTarget& m,
                                                         std::string_view session) const override;
  void agents_changed(Cx& cx) override;
  // The lookups' view of this window (valid until the window changes).
  const sidebar::AgentWorld& agent_world() const override { return agent_lists.world(*this); }
  // The folded sessions as the last frame read them from the settings.
  mutable std::vector<std::string> folded_sessions_seen;

  // The window's other work in flight: last, so that it is let go first.
  std::vector<ui::Task> tasks;
  ui::Task pulse_check;  // the look for pulsing dots after a frame
  std::vector<ui::Subscription> subscriptions;
};

// This machine or an account machine, in the sidebar's terms and back.
sidebar::MachineTarget machine_target_of(const SavedTarget& target);
// The picture of a repository's owner ("owner/name", the owner looked up
// in lower case) once it loaded; null otherwise.
std::shared_ptr<const ui::Image> owner_avatar_of(
    const std::map<std::string, std::shared_ptr<const ui::Image>>& avatars,
    const std::string& repo);
SavedTarget saved_target_of(const sidebar::MachineTarget& target);

// The adopt request on the coordinator's share: with `cross_machine`, its
// version first, which must take workers of another machine.
boost::asio::awaitable<base::Result<records::Adopted>> adopt_pane_task(
    terminal::Connector connector, bool cross_machine, std::string machine_name, std::string parent,
    std::string child);

// The main window's skills card from the skills state: the install the card
// started and its result, else the offer while something is missing and the
// card was not dismissed.
std::optional<sidebar::SkillsCardData> skills_card_of(const settings::Skills* skills,
                                                      bool dismissed);

// The agent a share pane follows: the one picked on its bar while the
// session has it, else the agent of its active window, else the session's
// first; none while the session has no agent.
const records::AgentPane* pane_current_agent(const Workspace& w, const TermPane& pane);

// Whether one of the share's agents is in the state "working".
bool any_agent_working(const std::vector<records::AgentPane>& panes);

// The Compose draft of a session window: "<machine>/<session>/<window>",
// the machine "local" for this one, else its slug; no window leaves its
// part empty.
std::string compose_draft_key(const SavedTarget& target, const std::string& session,
                              std::optional<int64_t> window);

// "<tab>/<i>.<j>..." for a split's recorded bounds.
std::string split_key(size_t tab, const std::vector<size_t>& path);

}  // namespace desktop::workspace
