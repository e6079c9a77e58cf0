// Tests' access to a workspace's record: the state a test sets up or
// checks directly, one accessor a field (const where tests only read it),
// the window's parts through their own faces, and the few private steps a
// test drives alone. The program itself never includes this header, and it
// names the parts only by declaration: its bodies are in workspace_testing.cpp
// (the test library desktop_workspace_probe), so a test includes the header
// of each part it reaches, and a part's header reaches its own files, the
// window's, the probe's and those tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

// The parts and the window's own records are declared by workspace.h and
// window_faces.h; these are the probe's alone.
struct ComposeCard;
struct Placement;
struct ShareFound;
struct ShareLooking;
struct ShareStopped;
struct UpgradeCard;

struct WorkspaceProbe {
  // The record, read.
  static const std::shared_ptr<MachineLinks>& machine_links(const Workspace& w);
  static const std::variant<ShareLooking, ShareStopped, ShareFound>& local_share(
      const Workspace& w);
  static const std::vector<Tab>& tabs(const Workspace& w);
  static std::optional<size_t> active(const Workspace& w);
  static const std::vector<SavedTab>& closed_tabs(const Workspace& w);
  static bool ui_mode(const Workspace& w);
  // What the window knows of every machine (its names, slugs, colours and
  // roads), as its parts read it.
  static KnownMachines machines(const Workspace& w);
  static bool secondary(const Workspace& w);
  // What a test sets up in place of what the window would learn: the
  // connector of every machine, this machine's share found, the window's
  // mode, saving allowed, a placement waiting, the
  // usage pop-up open.
  static void set_connector(Workspace& w,
                            std::function<terminal::Connector(const SavedTarget&)> connector);
  static void set_found_share(Workspace& w, core::LocalShare share);
  static void set_ui_mode(Workspace& w, bool on);
  static void enable_saving(Workspace& w);
  static void set_pending_placement(Workspace& w, Placement placement);
  static void open_usage_popup(Workspace& w);
  // What the status bar draws now.
  static status::StatusBarInput status_bar_input(const Workspace& w, Workspace::Cx& cx);
  // A pane's state as the poll or tmux would report it: its windows, its
  // zoom, a mark for attention (nothing for a pane not there).
  static void set_pane_windows(Workspace& w, uint32_t pane,
                               std::vector<records::WindowInfo> windows);
  static void set_pane_zoomed(Workspace& w, uint32_t pane, bool zoomed);
  static void mark_pane(Workspace& w, uint32_t pane);
  // A terminal tab of one pane at the end, with the next tab key.
  static void add_pane_tab(Workspace& w, TermPane pane);
  static const ui::FocusHandle& focus_handle(const Workspace& w);
  // The keep-awake part, read through its own face.
  static const WindowAwake& awake(const Workspace& w);
  // The desktop updates' part, driven and read through its own face, and
  // what it asks of the window.
  static DesktopUpdates& desktop_updates(Workspace& w);
  static const DesktopUpdates& desktop_updates(const Workspace& w);
  static UpdateWindow& update_window(Workspace& w);
  static void show_upgrade_card(Workspace& w, UpgradeCard card, Workspace::Cx& cx);
  // The compose card, read through the cards' part.
  static const std::optional<ComposeCard>& compose_card(const Workspace& w);
  // What the poll keeps of the shares' answers and its reads of the
  // panes, driven and read through its own face, and what it asks of the
  // window.
  static WindowPoll& poll(Workspace& w);
  static const WindowPoll& poll(const Workspace& w);
  static PollWindow& poll_window(Workspace& w);
  // The qv updates' part, read through its own face, and what it asks of
  // the window.
  static const QvUpdates& qv_updates(const Workspace& w);
  static QvUpgradeWindow& qv_window(Workspace& w);
  // A failure shown on a machine's badge, as the flow shows one.
  static void fail_qv_upgrade(Workspace& w, const SavedTarget& target, std::string text,
                              Workspace::Cx& cx);
  // What the machines' qv answered, set up, checked and read through its
  // own face, and what its checks ask of the window.
  static MachineStates& machine_states(Workspace& w);
  static const MachineStates& machine_states(const Workspace& w);
  static MachineWindow& machine_window(Workspace& w);
  static const MachineWindow& machine_window(const Workspace& w);
  // The cards' part, set up and read through its own face, and what its
  // flows ask of the window.
  static WindowCards& cards(Workspace& w);
  static const WindowCards& cards(const Workspace& w);
  static CardsWindow& cards_window(Workspace& w);
  static const CardsWindow& cards_window(const Workspace& w);
  // The account's part, set up and read through its own face, and what
  // its flows ask of the window.
  static WindowAccount& account(Workspace& w);
  static const WindowAccount& account(const Workspace& w);
  static AccountWindow& account_window(Workspace& w);
  // The sidebar's part and its flows' part, driven and read through their
  // own faces, and what the flows ask of the window.
  static WindowSidebar& sidebar(Workspace& w);
  static const WindowSidebar& sidebar(const Workspace& w);
  static SidebarFlows& sidebar_flows(Workspace& w);
  // Chat mode's part, read and set up through its own face.
  static const WindowChat& chat(const Workspace& w);
  static WindowChat& chat(Workspace& w);
  static const SidebarFlows& sidebar_flows(const Workspace& w);
  static SidebarWindow& sidebar_window(Workspace& w);
  // The tabs and their panes' part, driven and read through its own face,
  // and what its flows ask of the window.
  static WindowTabs& tab_part(Workspace& w);
  static const WindowTabs& tab_part(const Workspace& w);
  // The tabs' record and its reads, as the other parts see it.
  static TabList& tab_list(Workspace& w);
  static const TabList& tab_list(const Workspace& w);
  static TabsWindow& tabs_window(Workspace& w);
  // The panes' actions, new panes, links and closes, driven through their
  // own face, and what they ask of the window.
  static PaneFlows& pane_flows(Workspace& w);
  static PanesWindow& panes_window(Workspace& w);
  // The strip's part: read, or set up through its own face.
  static const WindowStrip& strip(const Workspace& w);
  static WindowStrip& strip(Workspace& w);
  // Every machine's agents, set up and read through their part's face,
  // and what its lookups ask of the window.
  static WindowAgents& agents(Workspace& w);
  static const WindowAgents& agents(const Workspace& w);
  static AgentsWindow& agents_window(Workspace& w);
  static const AgentsWindow& agents_window(const Workspace& w);
  // The project files' part, driven and read through its own face, and
  // what it asks of the window.
  static WindowProjects& projects(Workspace& w);
  static const WindowProjects& projects(const Workspace& w);
  static ProjectWindow& project_window(Workspace& w);
  static const ProjectWindow& project_window(const Workspace& w);
  // The window's role and files' part, driven and read through its own
  // face, and what its flows ask of the window (a reopened tab's check
  // answered among them).
  static WindowFiles& files(Workspace& w);
  static const WindowFiles& files(const Workspace& w);
  static FilesWindow& files_window(Workspace& w);
  // A step of the window that tests drive alone: the name of what holds
  // the keyboard.
  static std::optional<std::string_view> keyboard_holder(const Workspace& w, const ui::Window& win,
                                                         ui::App& app);
  // The view tabs' part: read through its own face, or called with this
  // window as its host (`f(part, host)` in an update of the window).
  static const ViewTabs& view_tabs(const Workspace& w);
  static void in_view_tabs(Workspace& w, Workspace::Cx& cx,
                           const std::function<void(ViewTabs&, ViewTabsHost&)>& f);
};

// The orchestration run the window offers to save now (focused_run.h).
std::optional<std::string> offered_run(const Workspace& w);

// The text on a terminal pane's screen, a line each ("" without that pane).
std::string pane_screen(ui::App& app, const Workspace& w, uint32_t pane_id);

}  // namespace desktop::workspace
