// What each part of the window asks of it: one small interface a part,
// which the window (workspace.h) implements and hands the part through its
// reach (part_reach.h). They name the parts and what they pass only by
// declaration, so that workspace.h includes these and not the parts'
// headers: a part's header reaches its own files and the window's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/records/saved_target.h"
#include "desktop/records/sessions.h"
#include "desktop/sidebar/agent_map.h"
#include "desktop/terminal/session/share_session.h"
#include "desktop/workspace/part_reach.h"
#include "desktop/workspace/view_mode.h"

namespace desktop::ui {
class App;
class FocusHandle;
class Window;
}  // namespace desktop::ui
namespace desktop::core {
struct LocalShare;
struct MuxTarget;
}  // namespace desktop::core

namespace desktop::workspace {

using records::SavedTarget;

class DesktopUpdates;
class KnownMachines;
class MachineStates;
class PaneFlows;
class QvUpdates;
class SidebarFlows;
class TabList;
class ViewTabs;
class ViewTabsHost;
class WindowAccount;
class WindowAgents;
class WindowAwake;
class WindowCards;
class WindowChat;
class WindowFiles;
class WindowPoll;
class WindowProjects;
class WindowShare;
class WindowStrip;
class WindowTabs;
struct PaneBarClick;
struct PaneRef;
struct SessionIdentity;
struct TermPane;
struct WorkspaceOptions;

// The part: window_tabs.h.
// What the tabs' flows ask of their window.
class TabsWindow {
 public:
  virtual WindowTabs& tabs() = 0;
  // The tabs' record and its reads.
  virtual TabList& tab_list() = 0;
  // The window while it is open, whether a card over it holds the keyboard
  // (a tab or pane brought forward leaves it there), and the root's focus,
  // which takes the keyboard once no tab is left.
  virtual ui::Window* live_window(ui::App& app) const = 0;
  virtual bool card_holds_keyboard(const ui::Window& win, ui::App& app) const = 0;
  virtual const ui::FocusHandle& root_focus() const = 0;
  // tabs.json written again; the active tab's windows read again.
  virtual void save_tabs() = 0;
  virtual void refresh_tab_windows(WorkspaceCx& cx) = 0;
  // The strip's passing state: its list of tabs closes on a switch, and it
  // holds the divider being dragged.
  virtual WindowStrip& window_strip() = 0;
  // A new pane on a machine's session, its terminal connecting.
  virtual TermPane new_session_pane(const SavedTarget& target, const std::string& session,
                                    WorkspaceCx& cx, SessionIdentity identity) = 0;
  // `f(part, host)` on the view tabs, the window their host: a saved view
  // tab made again by its family, a closed one's vault page let go.
  virtual void in_view_tabs(const std::function<void(ViewTabs&, ViewTabsHost&)>& f,
                            WorkspaceCx& cx) = 0;
  // A pane's window picked: a machine's road and this machine's tmux (none
  // before its share is found), the pane's view sent to window `index` and
  // tmux run on this machine's share (each outcome reads the tab again),
  // and the cards, where a rename opens once its window is picked.
  virtual terminal::Connector options_connector(const SavedTarget& target) const = 0;
  virtual std::optional<core::MuxTarget> local_mux() const = 0;
  virtual void goto_window(const PaneRef& ref, int64_t index, WorkspaceCx& cx) = 0;
  virtual void run_local_mux(std::vector<std::string> args, WorkspaceCx& cx) = 0;
  virtual WindowCards& window_cards() = 0;

 protected:
  ~TabsWindow() = default;
};

// The part: window_files.h.
// What the files' flows ask of their window, besides what the tabs' flows
// ask (they open and close tabs through the tabs' part).
class FilesWindow : public virtual TabsWindow {
 public:
  virtual WindowFiles& files() = 0;
  // The window's options: the roads and time limit of a saved tabs'
  // check, and the options a window of a dragged-out tab opens with.
  virtual const WorkspaceOptions& window_options() const = 0;
  // The cards: the note of sessions that ended, the restore questions of
  // the machines the check found waiting.
  virtual WindowCards& window_cards() = 0;

 protected:
  ~FilesWindow() = default;
};

// The part: pane_flows.h.
// What the panes' flows ask of their window, beyond what its tabs ask.
class PanesWindow : public virtual TabsWindow {
 public:
  virtual PaneFlows& pane_flows() = 0;
  // This machine's share once found, and its tmux (none before); a
  // machine's connector.
  virtual const core::LocalShare* found_share() const = 0;
  virtual std::optional<core::MuxTarget> local_mux() const = 0;
  virtual terminal::Connector options_connector(const SavedTarget& target) const = 0;
  // The sessions the poll knows (a new session's name takes one they leave
  // free), and the account with its machines and note.
  virtual WindowPoll& poll() = 0;
  virtual WindowAccount& account_state() = 0;
  // After a tmux command, the active tab's windows, layouts and kept sizes
  // read again; after a session was made or ended, this machine's sessions.
  virtual void read_tab_again(WorkspaceCx& cx) = 0;
  virtual void refresh_local_sessions(WorkspaceCx& cx) = 0;
  // The rename card on a pane's active window.
  virtual void open_rename_for_active_window(uint32_t pane, WorkspaceCx& cx) = 0;
  // A file of this machine read only in its documents tab, with "Add to
  // Documents".
  virtual void open_local_document(std::string path, std::string text, WorkspaceCx& cx) = 0;
  // A new pane with a shell of this machine (in `folder` when given).
  virtual TermPane new_local_shell_pane(std::optional<std::string> folder, WorkspaceCx& cx) = 0;

 protected:
  ~PanesWindow() = default;
};

// The part: window_share.h.
// What the share's flows ask of their window.
class ShareWindow {
 public:
  virtual WindowShare& this_share() = 0;
  // The cards, whose restore question asks a share that keeps snapshots
  // whether one waits, and the window's start on the share found (with
  // the session to open first).
  virtual WindowCards& window_cards() = 0;
  virtual void finish_start(core::LocalShare share, std::optional<std::string> session,
                            WorkspaceCx& cx) = 0;

 protected:
  ~ShareWindow() = default;
};

// The part: window_poll.h.
// What the poll asks of its window.
class PollWindow {
 public:
  virtual WindowPoll& poll() = 0;
  // This machine's share once found, and its part, where a share that
  // stopped answering is marked stopped, with why.
  virtual const core::LocalShare* found_share() const = 0;
  virtual WindowShare& this_share() = 0;
  // How a machine's share is reached now (none: this machine's share is
  // not found).
  virtual KnownMachines machines() const = 0;
  // Whether the sidebar shows that session of another machine (what it does
  // not show is not asked of the machine).
  virtual bool sidebar_shows_session(const std::string& slug, std::string_view session,
                                     ui::App& app) const = 0;
  // The pictures of the windows' repository owners, each asked once.
  virtual void fetch_missing_avatars(const std::vector<records::WindowInfo>& windows,
                                     WorkspaceCx& cx) = 0;
  // The panes' record (tab_list.h): the poll's reads hand their answers
  // to the panes there.
  virtual TabList& tab_list() = 0;
  // Whether the window is in UI mode, and the count of its toggles this
  // machine's views follow (view_mode.h).
  virtual bool in_ui_mode() const = 0;
  virtual ViewGeneration view_generation() const = 0;
  // A pane's machine by the window's options (a share pane's reads go
  // there even before this machine's share is found).
  virtual terminal::Connector options_connector(const SavedTarget& target) const = 0;
  // What each machine's qv last answered (machine_states.h).
  virtual MachineStates& machine_states() = 0;
  // tabs.json written again (a pane followed its session's new name).
  virtual void save_tabs() = 0;

 protected:
  ~PollWindow() = default;
};

// The part: window_view_mode.h.
// What telling the window's mode reads of the window.
class ViewModeWindow {
 public:
  // The panes' record (tab_list.h), whose sessions are told.
  virtual TabList& tab_list() = 0;
  virtual bool in_ui_mode() const = 0;
  // Another machine's share as the window's options reach it, and this
  // machine's share once found (its tmux takes this machine's views).
  virtual terminal::Connector options_connector(const SavedTarget& target) const = 0;
  virtual const core::LocalShare* found_share() const = 0;

 protected:
  ~ViewModeWindow() = default;
};

// The part: window_chat.h.
// What chat mode asks of its window.
class ChatWindow {
 public:
  virtual WindowChat& chat() = 0;
  // The panes' record (tab_list.h); tabs.json written again (the focus
  // moved).
  virtual TabList& tab_list() = 0;
  virtual void save_tabs() = 0;
  // The window, while it is open, and whether a card over it holds the
  // keyboard (a view built meanwhile leaves it there).
  virtual ui::Window* live_window(ui::App& app) const = 0;
  virtual bool card_holds_keyboard(const ui::Window& win, ui::App& app) const = 0;
  // What the chats are made with: this machine's share, each machine's
  // qv answers, a machine's connector, the agents it reported and the
  // lookups' view of them.
  virtual const core::LocalShare* found_share() const = 0;
  virtual MachineStates& machine_states() = 0;
  virtual terminal::Connector options_connector(const SavedTarget& target) const = 0;
  virtual const sidebar::AgentList* machine_agents(const sidebar::MachineTarget& machine) const = 0;
  virtual const sidebar::AgentWorld& agent_world() const = 0;
  // The active tab's sessions read again (their agents not known yet).
  virtual void refresh_tab_sessions(WorkspaceCx& cx) = 0;

 protected:
  ~ChatWindow() = default;
};

// The part: pane_bar_clicks.h.
// What the strips' drawing reads of the window, and where its clicks go.
class StripWindow {
 public:
  // What the window knows of every machine (its slot among the palette's
  // machine colours), and the agents it last reported.
  virtual KnownMachines machines() const = 0;
  virtual const sidebar::AgentList* machine_agents(const sidebar::MachineTarget& machine) const = 0;
  virtual void pane_bar_clicked(PaneBarClick click, WorkspaceCx& cx) = 0;

 protected:
  ~StripWindow() = default;
};

// The part: window_cards.h.
// What the cards' flows ask of their window.
class CardsWindow {
 public:
  virtual WindowCards& window_cards() = 0;
  // This machine's share once it is found.
  virtual const core::LocalShare* found_share() const = 0;
  virtual KnownMachines machines() const = 0;
  // The window, while it is open.
  virtual ui::Window* live_window(ui::App& app) const = 0;
  // The keyboard back to the active tab's focused pane, and the window's
  // own focus (where it goes when the restore question closes).
  virtual void focus_active_pane(WorkspaceCx& cx) = 0;
  virtual const ui::FocusHandle& root_focus() const = 0;
  // The account, whose list a renamed machine joins.
  virtual WindowAccount& account_state() = 0;
  // The restore question's: a machine's road as the window's options give
  // it, this machine's share (shown as sought with what happens meanwhile),
  // and the window's start going on (with the session to open first).
  virtual terminal::Connector options_connector(const SavedTarget& target) const = 0;
  virtual WindowShare& this_share() = 0;
  virtual void finish_start(core::LocalShare share, std::optional<std::string> session,
                            WorkspaceCx& cx) = 0;
  // The tmux window rename card's and the compose card's: the panes'
  // record (tab_list.h: what a pane shows now, its windows as last read,
  // the window a pane not connected yet will pick), and the tab's windows
  // read again.
  virtual TabList& tab_list() = 0;
  virtual void refresh_tab_windows(WorkspaceCx& cx) = 0;

 protected:
  ~CardsWindow() = default;
};

// The part: window_account.h.
// What the account's flows ask of their window.
class AccountWindow {
 public:
  virtual WindowAccount& account_state() = 0;
  // The machines of a new list that have no colour yet get theirs; the
  // links to the other machines are opened afresh when next needed.
  virtual KnownMachines machines() const = 0;
  // The window while it is open (the sign-out's question is asked there).
  virtual ui::Window* live_window(ui::App& app) const = 0;

 protected:
  ~AccountWindow() = default;
};

// The part: machine_states.h.
// What the machine checks ask of their window.
class MachineWindow {
 public:
  virtual MachineStates& machine_states() = 0;
  // The qv updates' badges learn each version heard.
  virtual QvUpdates& qv_updates() = 0;
  // What the window knows of every machine: its name, its road (none
  // while this machine's share is not found), the machines looked at.
  virtual KnownMachines machines() const = 0;
  // This machine's share while it is found (its version stands for this
  // machine's).
  virtual const core::LocalShare* found_share() const = 0;

 protected:
  ~MachineWindow() = default;
};

// The part: qv_updates.h.
// What the qv updates ask of their window.
class QvUpgradeWindow {
 public:
  virtual QvUpdates& qv_updates() = 0;
  // What the window knows of every machine: its road (none while this
  // machine's share is not found) and its name.
  virtual KnownMachines machines() const = 0;
  // The cards over the window (the update card among them), the window
  // while it is open, whether a card holds its keyboard, and its own focus.
  virtual WindowCards& window_cards() = 0;
  virtual ui::Window* live_window(ui::App& app) const = 0;
  virtual bool card_holds_keyboard(const ui::Window& win, ui::App& app) const = 0;
  virtual const ui::FocusHandle& root_focus() const = 0;
  // Every machine's version asked again; what each machine's qv answered
  // (marked stale when a run ended), and this machine's share, whose
  // version is read again when it updated.
  virtual void check_machine_version(WorkspaceCx& cx) = 0;
  virtual MachineStates& machine_states() = 0;
  virtual WindowShare& this_share() = 0;

 protected:
  ~QvUpgradeWindow() = default;
};

// The part: desktop_updates.h.
// What the desktop updates ask of their window.
class UpdateWindow {
 public:
  virtual DesktopUpdates& desktop_updates() = 0;
  // The window's files (whether it keeps them yet: the loop checks nothing
  // before) and its tabs, written as they are now for the new program.
  virtual WindowFiles& files() = 0;
  virtual TabList& tab_list() = 0;

 protected:
  ~UpdateWindow() = default;
};

// The part: window_projects.h.
// What the project flows ask of their window.
class ProjectWindow {
 public:
  virtual WindowProjects& projects() = 0;
  // The window, while it is open.
  virtual ui::Window* live_window(ui::App& app) const = 0;
  // The tabs' record (the focused pane of this machine offers its run to
  // save, focused_run.h).
  virtual TabList& tab_list() = 0;
  // The agents a machine last reported (a coordinator's run is found there).
  virtual const sidebar::AgentList* machine_agents(const sidebar::MachineTarget& machine) const = 0;
  // The account's machines (the card names a member's machine by them).
  virtual KnownMachines machines() const = 0;
  // Ends a whole session after asking; `prefix` leads the detail.
  virtual void end_session(SavedTarget target, std::string session,
                           std::optional<std::string> prefix, WorkspaceCx& cx) = 0;
  // A project opened: this machine's sessions and agents are read again and
  // the session shown, when the project names one.
  virtual void show_opened_project(std::optional<std::string> session, WorkspaceCx& cx) = 0;

 protected:
  ~ProjectWindow() = default;
};

// The part: window_agents.h.
// What the agents' lookups ask of their window.
class AgentsWindow {
 public:
  virtual WindowAgents& window_agents() = 0;
  // What the window knows of every machine: who this machine is, their
  // names, colours and roads (known_machines.h).
  virtual KnownMachines machines() const = 0;
  // The lookups' view as the window gives it: this part's, with its
  // sessions' windows (valid until the window changes).
  virtual const sidebar::AgentWorld& agent_world() const = 0;
  // A machine's list changed: the graph tabs get the agents again.
  virtual void agents_changed(WorkspaceCx& cx) = 0;
  // What the refreshes ask: this machine's share once found, the panes'
  // record (a graph tab draws every machine's agents), and whether the
  // sidebar shows anything of another machine (what it does not show is
  // not asked).
  virtual const core::LocalShare* found_share() const = 0;
  virtual TabList& tab_list() = 0;
  virtual bool sidebar_shows_machine(const records::Machine& m, ui::App& app) const = 0;

 protected:
  ~AgentsWindow() = default;
};

// The part: sidebar_flows.h.
// What the sidebar's flows ask of their window.
class SidebarWindow {
 public:
  virtual SidebarFlows& sidebar_flows() = 0;
  // The window, while it is open.
  virtual ui::Window* live_window(ui::App& app) const = 0;
  // What the window knows of every machine: who this machine is, their
  // names, colours and roads (known_machines.h).
  virtual KnownMachines machines() const = 0;
  // How long a note shows: an outcome's, or a failure's.
  virtual std::chrono::milliseconds note_period(bool success) const = 0;
  // A machine's agents read again; every machine's the sidebar shows, when
  // `asked`.
  virtual void refresh_machine_agents(const sidebar::MachineTarget& machine, WorkspaceCx& cx) = 0;
  virtual void refresh_all_machine_agents(bool asked, WorkspaceCx& cx) = 0;
  // Every machine's agents as the lookups see them (valid until the window
  // changes); what each machine's qv answered and this machine's share
  // (whether role edits reach a machine's share).
  virtual const sidebar::AgentWorld& agent_world() const = 0;
  virtual MachineStates& machine_states() = 0;
  virtual const core::LocalShare* found_share() const = 0;
  // The account (this machine names itself to another only while signed
  // in).
  virtual WindowAccount& account_state() = 0;

 protected:
  ~SidebarWindow() = default;
};

// The part: window_awake.h.
// What the keep-awake tick asks of its window.
class AwakeWindow {
 public:
  virtual WindowAwake& awake() = 0;
  // This machine's share while it is found.
  virtual const core::LocalShare* found_share() const = 0;

 protected:
  ~AwakeWindow() = default;
};

}  // namespace desktop::workspace
