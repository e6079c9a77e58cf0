// The workspace's construction and start: finding this machine's share,
// opening the default session or putting back tabs.json, and the files only
// the main window writes.
#include "desktop/workspace/workspace.h"

#include <algorithm>

#include "base/fs.h"
#include "base/log.h"
#include "desktop/core/local/home.h"
#include "desktop/core/local/local_share.h"
#include "desktop/core/settings/settings.h"
#include "desktop/graph/tab.h"
#include "desktop/settings/account_sync.h"
#include "desktop/settings/apply.h"
#include "desktop/settings/skills.h"
#include "desktop/terminal/session/share_session.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/desktop_updates.h"
#include "desktop/workspace/known_machines.h"
#include "desktop/workspace/machine_links.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/main_window.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/pane_flows.h"
#include "desktop/workspace/pane_layout_save.h"
#include "desktop/workspace/qv_updates.h"
#include "desktop/workspace/sidebar_flows.h"
#include "desktop/workspace/tab_host.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/vault_index.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_agents.h"
#include "desktop/workspace/window_awake.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/window_chat.h"
#include "desktop/workspace/window_files.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/window_projects.h"
#include "desktop/workspace/window_share.h"
#include "desktop/workspace/window_sidebar.h"
#include "desktop/workspace/window_status.h"
#include "desktop/workspace/window_strip.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/window_view_mode.h"

namespace desktop::workspace {

std::string split_key(size_t tab, const std::vector<size_t>& path) {
  std::string out = std::to_string(tab) + "/";
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) out += ".";
    out += std::to_string(path[i]);
  }
  return out;
}

// The window's parts, in the order they were declared in (and are let go
// in reverse). Each reaches the window through its interface, which
// `face` hands it; none holds the window, so the record moves with them.
struct Workspace::Parts {
  WindowFiles files_part{&face<FilesWindow>};
  WindowShare share_part{&face<ShareWindow>};
  WindowTabs tab_part{&face<TabsWindow>};
  WindowChat chat_part{&face<ChatWindow>};
  PaneFlows pane_part{&face<PanesWindow>};
  WindowViewMode view_modes;
  WindowStrip strip;
  DesktopUpdates updates{&face<UpdateWindow>};
  WindowPoll window_poll{&face<PollWindow>};
  WindowAwake awake_hold{&face<AwakeWindow>};
  VaultIndexCache vault_index;
  WindowStatus status_part;
  MachineStates machine_answers{&face<MachineWindow>};
  QvUpdates upgrades{&face<QvUpgradeWindow>};
  WindowAccount account{&face<AccountWindow>};
  WindowCards cards{&face<CardsWindow>};
  ViewTabs view_tabs;
  WindowProjects window_projects{&face<ProjectWindow>};
  WindowSidebar window_sidebar;
  SidebarFlows side_flows{&face<SidebarWindow>};
  WindowAgents agent_lists{&face<AgentsWindow>};
};

Workspace::Workspace()
    : parts_(std::make_unique<Parts>()),
      files_part(parts_->files_part),
      machine_links(std::make_shared<MachineLinks>()),
      share_part(parts_->share_part),
      tab_part(parts_->tab_part),
      chat_part(parts_->chat_part),
      pane_part(parts_->pane_part),
      view_modes(parts_->view_modes),
      strip(parts_->strip),
      updates(parts_->updates),
      window_poll(parts_->window_poll),
      awake_hold(parts_->awake_hold),
      vault_index(parts_->vault_index),
      status_part(parts_->status_part),
      machine_answers(parts_->machine_answers),
      upgrades(parts_->upgrades),
      account(parts_->account),
      cards(parts_->cards),
      view_tabs(parts_->view_tabs),
      window_projects(parts_->window_projects),
      window_sidebar(parts_->window_sidebar),
      side_flows(parts_->side_flows),
      agent_lists(parts_->agent_lists) {}
Workspace::~Workspace() = default;
// The parts stay where they are: the moved record names the same ones.
Workspace::Workspace(Workspace&&) = default;

TabList& Workspace::tab_list() {
  return tab_part.list();
}
const TabList& Workspace::tab_list() const {
  return tab_part.list();
}

// What the parts ask of the window that another part answers.
void Workspace::toggle_pane_chat(uint32_t pane_id, Cx& cx) {
  chat_part.toggle_pane(*this, pane_id, cx);
}

const sidebar::AgentList* Workspace::machine_agents(const sidebar::MachineTarget& machine) const {
  return agent_lists.map().agents_of(machine);
}

void Workspace::refresh_tab_windows(Cx& cx) {
  window_poll.refresh_tab_windows(*this, cx);
}

void Workspace::save_tabs() {
  files_part.save_tabs(tab_list());
}

TermPane* Workspace::focused_pane() {
  return tab_list().focused_pane();
}

KnownMachines Workspace::machines() const {
  return KnownMachines(found_share(), account.machines(), tab_list(), machine_links,
                       options.connector_for);
}

void Workspace::run_local_mux(std::vector<std::string> args, Cx& cx) {
  pane_part.run_local_mux(*this, std::move(args), cx);
}

void Workspace::read_tab_again(Cx& cx) {
  window_poll.read_tab_again(*this, cx);
}

void Workspace::refresh_local_sessions(Cx& cx) {
  window_poll.refresh_local_sessions(*this, cx);
}

void Workspace::open_rename_for_active_window(uint32_t pane, Cx& cx) {
  cards.open_rename_for_active_window(*this, pane, cx);
}

void Workspace::end_session(SavedTarget target, std::string session,
                            std::optional<std::string> prefix, Cx& cx) {
  pane_part.end_session(*this, std::move(target), std::move(session), std::move(prefix), cx);
}

ViewGeneration Workspace::view_generation() const {
  return view_modes.local_generation();
}

void Workspace::fetch_missing_avatars(const std::vector<records::WindowInfo>& windows, Cx& cx) {
  account.fetch_missing_avatars(windows, cx);
}

void Workspace::focus_active_pane(Cx& cx) {
  if (TermPane* p = focused_pane()) tab_part.focus_pane(*this, p->id, cx);
}

const core::LocalShare* Workspace::found_share() const {
  return share_part.found();
}

void Workspace::refresh_machine_agents(const sidebar::MachineTarget& machine, Cx& cx) {
  agent_lists.refresh_machine(*this, machine, cx);
}

void Workspace::refresh_all_machine_agents(bool asked, Cx& cx) {
  agent_lists.refresh_all(*this, asked, cx);
}

ui::Entity<Workspace> Workspace::open(ui::Window& window, WorkspaceOptions options) {
  ui::App& app = window.app();
  auto entity = app.make<Workspace>([&](Cx& cx) {
    Workspace w;
    w.options = std::move(options);
    if (!w.options.connector_for)
      w.options.connector_for = [links = w.machine_links](const SavedTarget& t) {
        return machine_connector(links, t);
      };
    w.view_tabs = ViewTabs(w.options.ci_clock);
    w.client_id = core::load_client_id();
    // The window starts in the mode the user last chose.
    w.ui_mode = settings::settings(app).ui_mode;
    w.window_poll.set_layouts(load_saved_layouts());
    w.updates.configure(w.options.update_source, w.options.app_folder, w.options.start_new_version);
    w.files_part.claim_role(cx.app(), window.handle(), cx.weak_entity());
    // The bounds observer: the placement is written half a second after the
    // last move or resize, by the main window only.
    w.subscriptions.push_back(
        window.observe_bounds([weak = cx.weak_entity()](ui::Window& wnd, ui::App& a) {
          weak.update(a, [&](Workspace& self, Cx& c) {
            self.files_part.placement_moved(window_placement_of(wnd), c);
          });
        }));
    // Coming to the front pulls the account's settings, at most once a
    // minute however often the user switches windows. Only where the
    // program started the account sync.
    w.subscriptions.push_back(window.observe_activation([](ui::Window& wnd, ui::App& a) {
      if (wnd.is_active() && settings::account_sync(a)) settings::pull_account_settings(a, false);
    }));
    // On quit the pending placement and the tabs are written (the main
    // window's only; the others write nothing).
    w.subscriptions.push_back(cx.app().on_quit([weak = cx.weak_entity()](ui::App& a) {
      weak.update(a, [](Workspace& self, Cx&) {
        self.files_part.save_placement_now();
        self.save_tabs();
      });
    }));
    // Each replacement of the settings hands every terminal of the window
    // its scrollback and cursor shape again, whatever changed.
    w.subscriptions.push_back(cx.observe_global<core::Settings>([](Workspace& self, Cx& c) {
      core::Settings settings = c.app().global<core::Settings>();
      auto shape = settings.cursor == core::CursorShape::Beam ? terminal::CursorShape::Beam
                   : settings.cursor == core::CursorShape::Underline
                       ? terminal::CursorShape::Underline
                       : terminal::CursorShape::Block;
      for (auto& tab : self.tab_list().all())
        for (auto& pane : tab.panes)
          if (pane.terminal)
            terminal::apply_terminal_options(pane.terminal.read(c.app()).session(),
                                             static_cast<size_t>(settings.scrollback), shape);
    }));
    cx.on_release([](Workspace& self, ui::App& a) {
      self.files_part.release_role(a);
      // A closed window lets the computer sleep at once.
      self.awake_hold.set_hold(false);
    });
    return w;
  });
  entity.update(app, [&](Workspace& w, Cx& cx) {
    if (w.options.whats_new_wait && !w.files_part.secondary()) {
      std::string dir = core::desktop_dir();
      bool earlier = base::exists(dir + "/window.json") || base::exists(dir + "/tabs.json");
      w.tasks.push_back(cx.timer(*w.options.whats_new_wait, [earlier](Workspace& self, Cx& c) {
        // Only the main window checks.
        if (self.files_part.secondary()) return;
        WorkspaceTabHost host(self, c);
        self.view_tabs.check_whats_new(host, earlier);
      }));
    }
    if (w.options.find_share) {
      w.share_part.seek(w, cx);
      // The account's machines are known from the start, not from the
      // poll's first turn 30 s later.
      w.account.refresh_machines(cx);
    }
    // The update loop: its first pass the options' wait after the window
    // opens, then the wait each check's outcome gives.
    w.updates.schedule_pass(w.options.update_first_wait, cx);
    w.tasks.push_back(cx.interval(w.options.poll_period, [](Workspace& self, Cx& c) {
      uint64_t n = self.window_poll.next_tick();
      ui::Window* win = self.live_window(c.app());
      self.poll_tick(n, win && win->is_active(), c);
    }));
    w.tasks.push_back(cx.interval(w.options.awake_period,
                                  [](Workspace& self, Cx& c) { self.awake_hold.tick(self, c); }));
    w.tasks.push_back(cx.interval(std::chrono::seconds(1), [](Workspace& self, Cx& c) {
      self.agent_lists.running_redraw_tick(c);
    }));
  });
  return entity;
}

void Workspace::finish_start(core::LocalShare share, std::optional<std::string> session, Cx& cx) {
  std::string default_session = session.value_or(share.record.session);
  share_part.set_found(std::move(share));
  window_poll.refresh_local_sessions(*this, cx);
  window_poll.refresh_metrics(*this, cx);
  machines().assign_colors(cx.app());
  // Each window's start asks qv again whether it can do project files.
  init_projects(cx.app());
  auto saved = load_tabs_file();
  if (saved && !saved->tabs.empty() && tab_list().all().empty() && !files_part.keeps_files()) {
    // Nothing is written until the check has answered and the tabs are
    // back, so that tabs.json is never overwritten by a window that has not
    // reopened it.
    files_part.reopen_saved(*this, std::move(*saved), default_session, cx);
  } else {
    files_part.enable_saving();
    if (tab_list().all().empty() && !default_session.empty())
      tab_part.open_session(*this, LocalTarget{}, default_session, cx);
  }
  if (options.skills_check) settings::check_skills(cx.app(), true);
  run_net_task(
      cx, [] { return core::app_qv_check(); },
      [](Workspace& w, std::optional<std::optional<std::string>> v, Cx& c) {
        if (v) w.machine_answers.apply_app_qv_check(std::move(*v), c);
      });
  cx.notify();
}

ui::Window* Workspace::live_window(ui::App& app) const {
  return app.window(files_part.window());
}

}  // namespace desktop::workspace
