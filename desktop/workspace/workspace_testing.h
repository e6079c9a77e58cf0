// Tests' access to a workspace's record: the state a test sets up or
// checks directly, one accessor a field (const where tests only read it),
// the window's parts through their own faces, and the few private steps a
// test drives alone. The program itself never includes this header.
#pragma once

#include "desktop/core/local/local.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/terminal/vt/testing.h"
#include "desktop/workspace/desktop_updates.h"
#include "desktop/workspace/focused_run.h"
#include "desktop/workspace/key_holders.h"
#include "desktop/workspace/known_machines.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/pane_flows.h"
#include "desktop/workspace/placement.h"
#include "desktop/workspace/qv_updates.h"
#include "desktop/workspace/sidebar_flows.h"
#include "desktop/workspace/status_drawing.h"
#include "desktop/workspace/tab_host.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/vault_index.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_agents.h"
#include "desktop/workspace/window_awake.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/window_chat.h"
#include "desktop/workspace/window_compose.h"
#include "desktop/workspace/window_files.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/window_projects.h"
#include "desktop/workspace/window_share.h"
#include "desktop/workspace/window_sidebar.h"
#include "desktop/workspace/window_status.h"
#include "desktop/workspace/window_strip.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

struct WorkspaceProbe {
  // The record, read.
  static const auto& machine_links(const Workspace& w) { return w.machine_links; }
  static const auto& local_share(const Workspace& w) { return w.share_part.state(); }
  static const std::vector<Tab>& tabs(const Workspace& w) { return w.tab_part.all(); }
  static std::optional<size_t> active(const Workspace& w) { return w.tab_part.active(); }
  static const std::vector<SavedTab>& closed_tabs(const Workspace& w) {
    return w.tab_part.closed();
  }
  static bool ui_mode(const Workspace& w) { return w.ui_mode; }
  // What the window knows of every machine (its names, slugs, colours and
  // roads), as its parts read it.
  static KnownMachines machines(const Workspace& w) { return w.machines(); }
  static bool secondary(const Workspace& w) { return w.files_part.secondary(); }
  // What a test sets up in place of what the window would learn: the
  // connector of every machine, this machine's share found, the window's
  // mode, saving allowed, a placement waiting, the
  // usage pop-up open.
  static void set_connector(Workspace& w,
                            std::function<terminal::Connector(const SavedTarget&)> connector) {
    w.options.connector_for = std::move(connector);
  }
  static void set_found_share(Workspace& w, core::LocalShare share) {
    w.share_part.set_found(std::move(share));
  }
  static void set_ui_mode(Workspace& w, bool on) { w.ui_mode = on; }
  static void enable_saving(Workspace& w) { w.files_part.enable_saving(); }
  static void set_pending_placement(Workspace& w, Placement placement) {
    w.files_part.note_placement(std::move(placement));
  }
  static void open_usage_popup(Workspace& w) { w.status_part.open_popup(); }
  // What the status bar draws now.
  static status::StatusBarInput status_bar_input(const Workspace& w, Workspace::Cx& cx) {
    return Workspace::StatusDrawing::input(w, cx);
  }
  // A pane's state as the poll or tmux would report it: its windows, its
  // zoom, a mark for attention (nothing for a pane not there).
  static void set_pane_windows(Workspace& w, uint32_t pane,
                               std::vector<records::WindowInfo> windows) {
    if (TermPane* p = w.tab_part.pane(pane)) p->windows = std::move(windows);
  }
  static void set_pane_zoomed(Workspace& w, uint32_t pane, bool zoomed) {
    if (TermPane* p = w.tab_part.pane(pane)) p->zoomed = zoomed;
  }
  static void mark_pane(Workspace& w, uint32_t pane) {
    if (TermPane* p = w.tab_part.pane(pane)) p->marked = true;
  }
  // A terminal tab of one pane at the end, with the next tab key.
  static void add_pane_tab(Workspace& w, TermPane pane) {
    w.tab_part.add_pane_tab(std::move(pane));
  }
  static const auto& focus_handle(const Workspace& w) { return w.focus_handle; }
  // The keep-awake part, read through its own face.
  static const WindowAwake& awake(const Workspace& w) { return w.awake_hold; }
  // The desktop updates' part, driven and read through its own face, and
  // what it asks of the window.
  static DesktopUpdates& desktop_updates(Workspace& w) { return w.updates; }
  static const DesktopUpdates& desktop_updates(const Workspace& w) { return w.updates; }
  static UpdateWindow& update_window(Workspace& w) { return w; }
  static void show_upgrade_card(Workspace& w, UpgradeCard card, Workspace::Cx& cx) {
    w.upgrades.show_card(w, std::move(card), cx);
  }
  // The compose card, read through the cards' part.
  static const std::optional<ComposeCard>& compose_card(const Workspace& w) {
    return w.cards.compose().card();
  }
  // What the poll keeps of the shares' answers and its reads of the
  // panes, driven and read through its own face, and what it asks of the
  // window.
  static WindowPoll& poll(Workspace& w) { return w.window_poll; }
  static const WindowPoll& poll(const Workspace& w) { return w.window_poll; }
  static PollWindow& poll_window(Workspace& w) { return w; }
  // The qv updates' part, read through its own face, and what it asks of
  // the window.
  static const QvUpdates& qv_updates(const Workspace& w) { return w.upgrades; }
  static QvUpgradeWindow& qv_window(Workspace& w) { return w; }
  // A failure shown on a machine's badge, as the flow shows one.
  static void fail_qv_upgrade(Workspace& w, const SavedTarget& target, std::string text,
                              Workspace::Cx& cx) {
    w.upgrades.fail(target, std::move(text), cx);
  }
  // What the machines' qv answered, set up, checked and read through its
  // own face, and what its checks ask of the window.
  static MachineStates& machine_states(Workspace& w) { return w.machine_answers; }
  static const MachineStates& machine_states(const Workspace& w) { return w.machine_answers; }
  static MachineWindow& machine_window(Workspace& w) { return w; }
  static const MachineWindow& machine_window(const Workspace& w) { return w; }
  // The cards' part, set up and read through its own face, and what its
  // flows ask of the window.
  static WindowCards& cards(Workspace& w) { return w.cards; }
  static const WindowCards& cards(const Workspace& w) { return w.cards; }
  static CardsWindow& cards_window(Workspace& w) { return w; }
  static const CardsWindow& cards_window(const Workspace& w) { return w; }
  // The account's part, set up and read through its own face, and what
  // its flows ask of the window.
  static WindowAccount& account(Workspace& w) { return w.account; }
  static const WindowAccount& account(const Workspace& w) { return w.account; }
  static AccountWindow& account_window(Workspace& w) { return w; }
  // The sidebar's part and its flows' part, driven and read through their
  // own faces, and what the flows ask of the window.
  static WindowSidebar& sidebar(Workspace& w) { return w.window_sidebar; }
  static const WindowSidebar& sidebar(const Workspace& w) { return w.window_sidebar; }
  static SidebarFlows& sidebar_flows(Workspace& w) { return w.side_flows; }
  // Chat mode's part, read and set up through its own face.
  static const WindowChat& chat(const Workspace& w) { return w.chat_part; }
  static WindowChat& chat(Workspace& w) { return w.chat_part; }
  static const SidebarFlows& sidebar_flows(const Workspace& w) { return w.side_flows; }
  static SidebarWindow& sidebar_window(Workspace& w) { return w; }
  // The tabs and their panes' part, driven and read through its own face,
  // and what its flows ask of the window.
  static WindowTabs& tab_part(Workspace& w) { return w.tab_part; }
  static const WindowTabs& tab_part(const Workspace& w) { return w.tab_part; }
  static TabsWindow& tabs_window(Workspace& w) { return w; }
  // The panes' actions, new panes, links and closes, driven through their
  // own face, and what they ask of the window.
  static PaneFlows& pane_flows(Workspace& w) { return w.pane_part; }
  static PanesWindow& panes_window(Workspace& w) { return w; }
  // The strip's part: read, or set up through its own face.
  static const WindowStrip& strip(const Workspace& w) { return w.strip; }
  static WindowStrip& strip(Workspace& w) { return w.strip; }
  // Every machine's agents, set up and read through their part's face,
  // and what its lookups ask of the window.
  static WindowAgents& agents(Workspace& w) { return w.agent_lists; }
  static const WindowAgents& agents(const Workspace& w) { return w.agent_lists; }
  static AgentsWindow& agents_window(Workspace& w) { return w; }
  static const AgentsWindow& agents_window(const Workspace& w) { return w; }
  // The project files' part, driven and read through its own face, and
  // what it asks of the window.
  static WindowProjects& projects(Workspace& w) { return w.window_projects; }
  static const WindowProjects& projects(const Workspace& w) { return w.window_projects; }
  static ProjectWindow& project_window(Workspace& w) { return w; }
  static const ProjectWindow& project_window(const Workspace& w) { return w; }
  // The window's role and files' part, driven and read through its own
  // face, and what its flows ask of the window (a reopened tab's check
  // answered among them).
  static WindowFiles& files(Workspace& w) { return w.files_part; }
  static const WindowFiles& files(const Workspace& w) { return w.files_part; }
  static FilesWindow& files_window(Workspace& w) { return w; }
  // A step of the window that tests drive alone: the name of what holds
  // the keyboard.
  static std::optional<std::string_view> keyboard_holder(const Workspace& w, const ui::Window& win,
                                                         ui::App& app) {
    return Workspace::KeyHolders::name(w, win, app);
  }
  // The view tabs' part: read through its own face, or called with this
  // window as its host (`f(part, host)` in an update of the window).
  static const ViewTabs& view_tabs(const Workspace& w) { return w.view_tabs; }
  template <class F>
  static void in_view_tabs(Workspace& w, Workspace::Cx& cx, F f) {
    WorkspaceTabHost host(w, cx);
    f(w.view_tabs, host);
  }
};

// The orchestration run the window offers to save now (focused_run.h).
inline std::optional<std::string> offered_run(const Workspace& w) {
  return run_of_focused_pane(
      WorkspaceProbe::tab_part(w),
      WorkspaceProbe::agents(w).map().agents_of(sidebar::MachineTarget::this_machine()));
}

// The text on a terminal pane's screen, a line each ("" without that pane).
inline std::string pane_screen(ui::App& app, const Workspace& w, uint32_t pane_id) {
  for (const auto& t : WorkspaceProbe::tabs(w))
    for (const auto& p : t.panes)
      if (p.id == pane_id) {
        auto term = p.terminal.read(app).session().term()->lock();
        std::string out;
        for (int l = term->topmost_line(); l <= term->bottommost_line(); ++l)
          out += terminal::testing::line_text(*term, l) + "\n";
        return out;
      }
  return "";
}

}  // namespace desktop::workspace
