// The window's root view: its tabs of split terminal panes on share
// sessions, this machine's share, the poll that keeps them current and the
// files that bring them back. Everything here runs on the UI thread, which
// alone changes a Workspace; network work runs on the runtime and comes
// back as an update of the entity (a result whose window is gone is
// dropped). The operations are spread over the folder's files, each
// named below where its methods are declared: workspace.cpp (the start),
// tabs.cpp, panes.cpp, render.cpp, strip_view.cpp (the tab strip and the
// pane bars) and poll.cpp among them. A view tab's content is its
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

#include "base/error.h"
#include "desktop/core/update/self_update.h"
#include "desktop/records/orch.h"
#include "desktop/records/saved_target.h"
#include "desktop/records/sessions.h"
#include "desktop/terminal/session/local_shell.h"
#include "desktop/terminal/session/share_session.h"
#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/focus.h"
#include "desktop/ui/tab_content.h"
#include "desktop/ui/task.h"
#include "desktop/vault/web_timing.h"
#include "desktop/workspace/pane_tree.h"
#include "desktop/workspace/part_reach.h"
#include "desktop/workspace/restore_check.h"
#include "desktop/workspace/session_back.h"
#include "desktop/workspace/session_follow.h"
#include "desktop/workspace/tab_key.h"
#include "desktop/workspace/window_faces.h"
#include "desktop/workspace/window_pick.h"

namespace desktop::ui {
class Image;
class Window;
}  // namespace desktop::ui

namespace desktop::settings {
struct Skills;
}  // namespace desktop::settings

namespace desktop::chat {
class ChatView;
}  // namespace desktop::chat
namespace desktop::core {
struct AccountMachinesAnswer;
struct LocalShare;
}  // namespace desktop::core
namespace desktop::sidebar {
struct SkillsCardData;
}  // namespace desktop::sidebar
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

class VaultIndexCache;
class WindowSidebar;
class WindowStatus;
class WindowViewMode;
struct MachineLinks;
struct ShellLink;
struct ShellProcess;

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
                  private FilesWindow,
                  private PanesWindow,
                  private ShareWindow,
                  private ViewModeWindow {
 public:
  using Cx = ui::Context<Workspace>;
  // What the families' tabs reach of the window (tab_host.h).
  friend class WorkspaceTabHost;

  Workspace();
  ~Workspace();
  Workspace(Workspace&&);
  Workspace& operator=(Workspace&&) = delete;

  // Builds the window's root and starts its search for this machine's share
  // and its loops. The first workspace of the application is the main
  // window: only the main window writes tabs.json and window.json.
  static ui::Entity<Workspace> open(ui::Window& window, WorkspaceOptions options = {});

  ui::AnyElement render(ui::Window& window, Cx& cx);

  // Tabs (tabs.cpp; the tabs' own flows are the part's, window_tabs.h).

  // The poll (poll.cpp).
  // Tick n of the 3 s loop (the first is 1); nothing while the window is
  // not the active one.
  void poll_tick(uint64_t n, bool window_active, Cx& cx);

  // Chat mode (window_chat.h) for a pane of the active tab (the pane bar's
  // switch), which becomes the focused one.
  void toggle_pane_chat(uint32_t pane_id, Cx& cx);
  // What the drawing's free helpers read of the window (strip_view.cpp,
  // pane_menu.cpp): a machine's colour slot, its agents.
  const StripWindow& strip_reads() const { return *this; }

 private:
  // What the strips' drawing reads and its clicks (strip_view.cpp,
  // pane_bar_clicks.h): a machine's agents.
  const sidebar::AgentList* machine_agents(const sidebar::MachineTarget& machine) const override;
  // The clicked pane becomes its tab's focused pane (when the click takes
  // it), so that the action after it acts there; the keyboard stays where
  // it was.
  void pane_bar_clicked(PaneBarClick click, Cx& cx) override;

  // The workspace's own steps: called from its members only (tests drive
  // a session's fold and the keyboard's holder alone through the probe).
  void finish_start(core::LocalShare share, std::optional<std::string> session, Cx& cx) override;
  void refresh_tab_windows(Cx& cx) override;
  // Writes tabs.json when this is the main window and its start has read
  // the file back (window_files.h).
  void save_tabs() override;
  TermPane* focused_pane();

  // The entry points of the window's own drawing, key holders, tab host
  // and parts.
  // Whether a card over the window (a rename, the upgrade, the restore
  // question, a project) holds the keyboard: a tab or pane brought forward
  // meanwhile by an answer or a shell that ended leaves it there (the
  // card's backdrop keeps the user's own presses from the window).
  bool card_holds_keyboard(const ui::Window& win, ui::App& app) const override;
  // The window, looked up by its handle: it may close before this record
  // goes.
  ui::Window* live_window(ui::App& app) const override;
  // Whether the sidebar shows what another machine's session holds (the
  // sidebar's part answers, window_sidebar.h).
  bool sidebar_shows_session(const std::string& slug, std::string_view session,
                             ui::App& app) const override;
  // Whether the sidebar shows anything of an account machine (the
  // sidebar's part answers, window_sidebar.h).
  bool sidebar_shows_machine(const records::Machine& m, ui::App& app) const override;

  TermPane new_session_pane(const SavedTarget& target, const std::string& session, Cx& cx,
                            SessionIdentity identity = {}) override;
  // `f(part, host)` on the view tabs with this window as their host
  // (tab_host.cpp).
  void in_view_tabs(const std::function<void(ViewTabs&, ViewTabsHost&)>& f, Cx& cx) override;

  // The windows, pane rows, agents and versions not yet known of the
  // active tab's share panes, read again (poll.cpp).
  void refresh_tab_sessions(Cx& cx) override;

  // Tests reach the record through this one friend (workspace_testing.h).
  friend struct WorkspaceProbe;

  // What holds the keyboard while it is open, and what a key does while
  // one is (key_holders.h).
  struct KeyHolders;

  // The window's drawing, its nested parts (render.cpp; strip_view.h for
  // the strips, sidebar_drawing.h for the sidebar): each reads the record
  // (`w` is this workspace), records only where it laid things out (in the
  // strip's and the sidebar's parts) and hands its clicks back. The cards
  // over the window are drawn by their parts.
  struct FrameDrawing;
  struct StripDrawing;
  struct SidebarDrawing;
  struct StatusDrawing;
  class WindowSidebarActions;

  // Each part's reach: the window as that part's interface.
  template <class Face>
  static Face& face(Workspace& w) {
    return w;
  }
  template <class Face>
  static const Face& face(const Workspace& w) {
    return w;
  }

  // The record, by what it serves. The parts live behind one pointer
  // (workspace.cpp), so that a part's header reaches its own files and the
  // window's, not every file that names the window; each member below that
  // names a part is a reference to that part in `parts_`, which is let go
  // last.
  struct Parts;
  std::unique_ptr<Parts> parts_;

  // The window and its role: options, client name, its handle, main or
  // not, placement and size.
  WorkspaceOptions options;
  const WorkspaceOptions& window_options() const override { return options; }
  std::string client_id;
  // Its handle, main or not, the files it writes and the placement waiting
  // to be written (window_files.h).
  WindowFiles& files_part;
  WindowFiles& files() override { return files_part; }
  ui::FocusHandle focus_handle;

  // This machine's share and the roads to the other machines.
  std::shared_ptr<MachineLinks> machine_links;
  // Sought, stopped or found, and the share the restore question holds the
  // start on (the sidebar knows this machine by it; window_share.h).
  WindowShare& share_part;
  WindowShare& this_share() override { return share_part; }
  // Who every machine is, and its name, colour and road, from the parts
  // that hold them (known_machines.h).
  KnownMachines machines() const override;

  // The tabs and their panes (window_tabs.h).
  WindowTabs& tab_part;
  WindowTabs& tabs() override { return tab_part; }
  TabList& tab_list() override;
  const TabList& tab_list() const;
  // A pane's view sent to a window of its session (rename.cpp).
  void goto_window(const PaneRef& ref, int64_t index, Cx& cx) override;
  // tmux on this machine's share's socket; its outcome refreshes the tab.
  void run_local_mux(std::vector<std::string> args, Cx& cx) override;
  bool ui_mode = false;
  // Agents shown as chat, by (machine, agent id), and the flows that keep
  // the panes showing them (window_chat.h).
  WindowChat& chat_part;
  WindowChat& chat() override { return chat_part; }
  // What the user does to panes: their actions, new sessions and shells,
  // links and closes (pane_flows.h), and what they ask of the window.
  PaneFlows& pane_part;
  PaneFlows& pane_flows() override { return pane_part; }
  void read_tab_again(Cx& cx) override;
  void refresh_local_sessions(Cx& cx) override;
  void open_rename_for_active_window(uint32_t pane, Cx& cx) override;
  void open_local_document(std::string path, std::string text, Cx& cx) override;
  TermPane new_local_shell_pane(std::optional<std::string> folder, Cx& cx) override;
  void end_session(SavedTarget target, std::string session, std::optional<std::string> prefix,
                   Cx& cx) override;
  // The window's mode told to the shares of its panes' sessions
  // (window_view_mode.h).
  WindowViewMode& view_modes;

  // The tab strip, the pane bars' lists and menus, and the splits'
  // dividers (window_strip.h).
  WindowStrip& strip;
  WindowStrip& window_strip() override { return strip; }
  // The desktop program's updates (desktop_updates.h), and what they ask
  // of the window.
  DesktopUpdates& updates;
  DesktopUpdates& desktop_updates() override { return updates; }

  // What the poll keeps of the shares' answers on its own (window_poll.h),
  // and what it asks of the window.
  WindowPoll& window_poll;
  WindowPoll& poll() override { return window_poll; }
  std::optional<core::MuxTarget> local_mux() const override;
  bool in_ui_mode() const override { return ui_mode; }
  ViewGeneration view_generation() const override;
  // This window's keep-awake hold and its tick (window_awake.h).
  WindowAwake& awake_hold;
  WindowAwake& awake() override { return awake_hold; }
  // This machine's vault index, read again each tick its file's time moved.
  VaultIndexCache& vault_index;
  // The status bar's pop-up and where it drew its usage (window_status.h).
  WindowStatus& status_part;
  // What each machine's qv last answered, and the checks that ask
  // (machine_states.h); what they ask of the window.
  MachineStates& machine_answers;
  MachineStates& machine_states() override { return machine_answers; }

  // qv updates of the machines (qv_updates.h), and what they ask of the
  // window.
  QvUpdates& upgrades;
  QvUpdates& qv_updates() override { return upgrades; }
  // The version of each machine of the window whose version is not known
  // (poll.cpp).
  void check_machine_version(Cx& cx) override;

  // The account and its flows (window_account.h), and what they ask of
  // the window.
  WindowAccount& account;
  WindowAccount& account_state() override { return account; }
  void fetch_missing_avatars(const std::vector<records::WindowInfo>& windows, Cx& cx) override;

  // The cards over the window, and the dialogs and questions they wait on:
  // the rename cards, the phone card, the qv update card, the restore
  // question, the compose card and the window's message (window_cards.h).
  WindowCards& cards;
  WindowCards& window_cards() override { return cards; }
  void focus_active_pane(Cx& cx) override;
  const core::LocalShare* found_share() const override;
  const ui::FocusHandle& root_focus() const override { return focus_handle; }
  terminal::Connector options_connector(const SavedTarget& target) const override {
    return options.connector_for(target);
  }
  // The view tabs' own work and state: the session graphs, the vault pages
  // being let go, the CI board (view_tabs.h).
  ViewTabs& view_tabs;
  // The project files: the card, the runs archived from this window and
  // the flows (window_projects.h), and what they ask of the window.
  WindowProjects& window_projects;
  WindowProjects& projects() override { return window_projects; }
  void show_opened_project(std::optional<std::string> session, Cx& cx) override;

  // The sidebar's passing state (window_sidebar.h), and its flows on the
  // agents with what they keep (sidebar_flows.h) and ask of the window.
  WindowSidebar& window_sidebar;
  SidebarFlows& side_flows;
  SidebarFlows& sidebar_flows() override { return side_flows; }
  std::chrono::milliseconds note_period(bool success) const override {
    return success ? options.note_period : options.failure_note_period;
  }
  // Every machine's agents, this machine's tallies and questions by
  // session, and the lookups' view (window_agents.h; the sidebar's agents
  // tree and the pane bars read them), and what they ask of the window.
  WindowAgents& agent_lists;
  WindowAgents& window_agents() override { return agent_lists; }
  // The agents' refreshes the sidebar's flows ask for after an
  // orchestration step (the part's, agents.cpp).
  void refresh_machine_agents(const sidebar::MachineTarget& machine, Cx& cx) override;
  void refresh_all_machine_agents(bool asked, Cx& cx) override;
  void agents_changed(Cx& cx) override;
  // The lookups' view of this window with its sessions' windows (valid
  // until the window changes; agents.cpp).
  const sidebar::AgentWorld& agent_world() const override;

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
