// The probe's bodies: the only file of the tests that reaches every part of
// the window.
#include "desktop/workspace/workspace_testing.h"

#include "desktop/core/local/local.h"
#include "desktop/status/status_bar.h"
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

namespace desktop::workspace {

// Hands out the window's own shared pointer by reference, without taking a share in it. A test
// that needs the links after the window is gone must copy the pointer first.
const std::shared_ptr<MachineLinks>& WorkspaceProbe::machine_links(const Workspace& w) {
  return w.machine_links;
}

// Reads the state from the same part that set_found_share writes to. The result is one of three
// alternatives, so a test must check which one is held before it takes a ShareFound out.
const std::variant<ShareLooking, ShareStopped, ShareFound>& WorkspaceProbe::local_share(
    const Workspace& w) {
  return w.share_part.state();
}

// The vector is handed out by reference, so a reference to one Tab inside it must not be kept
// across a step that adds or closes tabs: growth or erasure moves the elements.
const std::vector<Tab>& WorkspaceProbe::tabs(const Workspace& w) {
  return w.tab_list().all();
}

// Must be checked for a value before it is used.
std::optional<size_t> WorkspaceProbe::active(const Workspace& w) {
  return w.tab_list().active();
}

const std::vector<SavedTab>& WorkspaceProbe::closed_tabs(const Workspace& w) {
  return w.tab_list().closed();
}

bool WorkspaceProbe::ui_mode(const Workspace& w) {
  return w.ui_mode;
}

// Returned by value, where the neighbours give references, so a test asks again after it changes
// something.
KnownMachines WorkspaceProbe::machines(const Workspace& w) {
  return w.machines();
}

// The files' part holds the role; the workspace has no flag of its own to read here.
bool WorkspaceProbe::secondary(const Workspace& w) {
  return w.files_part.secondary();
}

// Replaces the whole function. Only later calls of connector_for see the new one; a connector the
// old function already returned stays as it was.
void WorkspaceProbe::set_connector(
    Workspace& w, std::function<terminal::Connector(const SavedTarget&)> connector) {
  w.options.connector_for = std::move(connector);
}

void WorkspaceProbe::set_found_share(Workspace& w, core::LocalShare share) {
  w.share_part.set_found(std::move(share));
}

// Writes the bare flag. No context is passed in, so nothing here asks for a redraw, and a test
// that needs one must bring it about itself.
void WorkspaceProbe::set_ui_mode(Workspace& w, bool on) {
  w.ui_mode = on;
}

void WorkspaceProbe::enable_saving(Workspace& w) {
  w.files_part.enable_saving();
}

void WorkspaceProbe::set_pending_placement(Workspace& w, Placement placement) {
  w.files_part.note_placement(std::move(placement));
}

void WorkspaceProbe::open_usage_popup(Workspace& w) {
  w.status_part.open_popup();
}

// Asks the drawing's own builder for its input, so a test checks what the bar is given and not a
// second version of the same rules.
status::StatusBarInput WorkspaceProbe::status_bar_input(const Workspace& w, Workspace::Cx& cx) {
  return Workspace::StatusDrawing::input(w, cx);
}

// Replaces the pane's whole list of windows and merges nothing. With an unknown id the new list is
// dropped silently, so a mistyped pane number shows up only in the test's later checks.
void WorkspaceProbe::set_pane_windows(Workspace& w, uint32_t pane,
                                      std::vector<records::WindowInfo> windows) {
  if (TermPane* p = w.tab_list().pane(pane)) p->windows = std::move(windows);
}

void WorkspaceProbe::set_pane_zoomed(Workspace& w, uint32_t pane, bool zoomed) {
  if (TermPane* p = w.tab_list().pane(pane)) p->zoomed = zoomed;
}

// Only ever sets the mark, so a second call changes nothing, and there is no argument to clear it
// as set_pane_zoomed has.
void WorkspaceProbe::mark_pane(Workspace& w, uint32_t pane) {
  if (TermPane* p = w.tab_list().pane(pane)) p->marked = true;
}

// The pane is moved through to the tabs' part, which does the adding; the test gives up its own
// copy.
void WorkspaceProbe::add_pane_tab(Workspace& w, TermPane pane) {
  w.tab_part.add_pane_tab(std::move(pane));
}

const ui::FocusHandle& WorkspaceProbe::focus_handle(const Workspace& w) {
  return w.focus_handle;
}

const WindowAwake& WorkspaceProbe::awake(const Workspace& w) {
  return w.awake_hold;
}

DesktopUpdates& WorkspaceProbe::desktop_updates(Workspace& w) {
  return w.updates;
}

const DesktopUpdates& WorkspaceProbe::desktop_updates(const Workspace& w) {
  return w.updates;
}

// The window itself is the face its parts call back through. The returned reference is the same
// object as w, seen through a narrower type, so it lives exactly as long as the window and what is
// done through it acts on the window. The other accessors that return w work the same way.
UpdateWindow& WorkspaceProbe::update_window(Workspace& w) {
  return w;
}

// The card goes to the part that qv_updates reads, not to the one that cards returns. The window
// is passed along with it, as the part is handed its window for the call.
void WorkspaceProbe::show_upgrade_card(Workspace& w, UpgradeCard card, Workspace::Cx& cx) {
  w.upgrades.show_card(w, std::move(card), cx);
}

// Takes two steps, from the cards' part to its compose flow and then to the card; an empty
// optional means there is no card.
const std::optional<ComposeCard>& WorkspaceProbe::compose_card(const Workspace& w) {
  return w.cards.compose().card();
}

WindowPoll& WorkspaceProbe::poll(Workspace& w) {
  return w.window_poll;
}

const WindowPoll& WorkspaceProbe::poll(const Workspace& w) {
  return w.window_poll;
}

PollWindow& WorkspaceProbe::poll_window(Workspace& w) {
  return w;
}

// Given out const only; tests change this part through show_upgrade_card and fail_qv_upgrade.
const QvUpdates& WorkspaceProbe::qv_updates(const Workspace& w) {
  return w.upgrades;
}

QvUpgradeWindow& WorkspaceProbe::qv_window(Workspace& w) {
  return w;
}

void WorkspaceProbe::fail_qv_upgrade(Workspace& w, const SavedTarget& target, std::string text,
                                     Workspace::Cx& cx) {
  w.upgrades.fail(target, std::move(text), cx);
}

MachineStates& WorkspaceProbe::machine_states(Workspace& w) {
  return w.machine_answers;
}

const MachineStates& WorkspaceProbe::machine_states(const Workspace& w) {
  return w.machine_answers;
}

MachineWindow& WorkspaceProbe::machine_window(Workspace& w) {
  return w;
}

const MachineWindow& WorkspaceProbe::machine_window(const Workspace& w) {
  return w;
}

WindowCards& WorkspaceProbe::cards(Workspace& w) {
  return w.cards;
}

const WindowCards& WorkspaceProbe::cards(const Workspace& w) {
  return w.cards;
}

CardsWindow& WorkspaceProbe::cards_window(Workspace& w) {
  return w;
}

const CardsWindow& WorkspaceProbe::cards_window(const Workspace& w) {
  return w;
}

WindowAccount& WorkspaceProbe::account(Workspace& w) {
  return w.account;
}

const WindowAccount& WorkspaceProbe::account(const Workspace& w) {
  return w.account;
}

AccountWindow& WorkspaceProbe::account_window(Workspace& w) {
  return w;
}

WindowSidebar& WorkspaceProbe::sidebar(Workspace& w) {
  return w.window_sidebar;
}

const WindowSidebar& WorkspaceProbe::sidebar(const Workspace& w) {
  return w.window_sidebar;
}

SidebarFlows& WorkspaceProbe::sidebar_flows(Workspace& w) {
  return w.side_flows;
}

const WindowChat& WorkspaceProbe::chat(const Workspace& w) {
  return w.chat_part;
}

WindowChat& WorkspaceProbe::chat(Workspace& w) {
  return w.chat_part;
}

const SidebarFlows& WorkspaceProbe::sidebar_flows(const Workspace& w) {
  return w.side_flows;
}

SidebarWindow& WorkspaceProbe::sidebar_window(Workspace& w) {
  return w;
}

WindowTabs& WorkspaceProbe::tab_part(Workspace& w) {
  return w.tab_part;
}

const WindowTabs& WorkspaceProbe::tab_part(const Workspace& w) {
  return w.tab_part;
}

// Reached through the window's own tab_list(), where tab_part gives the part with the flows around
// it.
TabList& WorkspaceProbe::tab_list(Workspace& w) {
  return w.tab_list();
}

const TabList& WorkspaceProbe::tab_list(const Workspace& w) {
  return w.tab_list();
}

TabsWindow& WorkspaceProbe::tabs_window(Workspace& w) {
  return w;
}

PaneFlows& WorkspaceProbe::pane_flows(Workspace& w) {
  return w.pane_part;
}

PanesWindow& WorkspaceProbe::panes_window(Workspace& w) {
  return w;
}

const WindowStrip& WorkspaceProbe::strip(const Workspace& w) {
  return w.strip;
}

WindowStrip& WorkspaceProbe::strip(Workspace& w) {
  return w.strip;
}

WindowAgents& WorkspaceProbe::agents(Workspace& w) {
  return w.agent_lists;
}

const WindowAgents& WorkspaceProbe::agents(const Workspace& w) {
  return w.agent_lists;
}

AgentsWindow& WorkspaceProbe::agents_window(Workspace& w) {
  return w;
}

const AgentsWindow& WorkspaceProbe::agents_window(const Workspace& w) {
  return w;
}

WindowProjects& WorkspaceProbe::projects(Workspace& w) {
  return w.window_projects;
}

const WindowProjects& WorkspaceProbe::projects(const Workspace& w) {
  return w.window_projects;
}

ProjectWindow& WorkspaceProbe::project_window(Workspace& w) {
  return w;
}

const ProjectWindow& WorkspaceProbe::project_window(const Workspace& w) {
  return w;
}

WindowFiles& WorkspaceProbe::files(Workspace& w) {
  return w.files_part;
}

const WindowFiles& WorkspaceProbe::files(const Workspace& w) {
  return w.files_part;
}

FilesWindow& WorkspaceProbe::files_window(Workspace& w) {
  return w;
}

// The holder is worked out from the window and the app at the time of the call, so the answer is a
// snapshot. The view inside doesn't own its text.
std::optional<std::string_view> WorkspaceProbe::keyboard_holder(const Workspace& w,
                                                                const ui::Window& win,
                                                                ui::App& app) {
  return Workspace::KeyHolders::name(w, win, app);
}

const ViewTabs& WorkspaceProbe::view_tabs(const Workspace& w) {
  return w.view_tabs;
}

// The host is built on the stack for this one call and is gone when it returns. f runs before
// that, so it may use the host freely but must not store it or capture it in work that runs later.
void WorkspaceProbe::in_view_tabs(Workspace& w, Workspace::Cx& cx,
                                  const std::function<void(ViewTabs&, ViewTabsHost&)>& f) {
  WorkspaceTabHost host(w, cx);
  f(w.view_tabs, host);
}

// Runs the lookup on the tabs and on this machine's agents alone, so the agents of other machines
// play no part in the answer.
std::optional<std::string> offered_run(const Workspace& w) {
  return run_of_focused_pane(
      WorkspaceProbe::tab_list(w),
      WorkspaceProbe::agents(w).map().agents_of(sidebar::MachineTarget::this_machine()));
}

std::string pane_screen(ui::App& app, const Workspace& w, uint32_t pane_id) {
  // Searches the panes of every tab, not just the active one, and stops at the first with this id.
  for (const auto& t : WorkspaceProbe::tabs(w))
    for (const auto& p : t.panes)
      if (p.id == pane_id) {
        // What lock() returns is held until the function returns, so every line is read under one
        // hold and the text can't mix two states of the screen.
        auto term = p.terminal.read(app).session().term()->lock();
        std::string out;
        for (int l = term->topmost_line(); l <= term->bottommost_line(); ++l)
          out += terminal::testing::line_text(*term, l) + "\n";
        return out;
      }
  return "";
}

}  // namespace desktop::workspace
