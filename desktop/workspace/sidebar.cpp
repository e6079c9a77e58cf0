// The sidebar's side of the window: the model it draws from the window's
// state, and what its rows' clicks, hovers and drags do here.
#include <fmt/format.h>

#include <algorithm>

#include "base/log.h"
#include "desktop/core/account/control.h"
#include "desktop/core/local/local.h"
#include "desktop/core/views/view_utils.h"
#include "desktop/settings/apply.h"
#include "desktop/settings/skills.h"
#include "desktop/sidebar/list_helpers.h"
#include "desktop/sidebar/sidebar_view.h"
#include "desktop/theme/actions.h"
#include "desktop/theme/agent_marks.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/account_menu.h"
#include "desktop/workspace/desktop_updates.h"
#include "desktop/workspace/known_machines.h"
#include "desktop/workspace/machine_states.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/pane_flows.h"
#include "desktop/workspace/qv_updates.h"
#include "desktop/workspace/qv_upgrade.h"
#include "desktop/workspace/session_fold.h"
#include "desktop/workspace/sidebar_drawing.h"
#include "desktop/workspace/sidebar_flows.h"
#include "desktop/workspace/tab_host.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/vault_index.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/window_account.h"
#include "desktop/workspace/window_agents.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/window_chat.h"
#include "desktop/workspace/window_files.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/window_projects.h"
#include "desktop/workspace/window_share.h"
#include "desktop/workspace/window_sidebar.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

using sidebar::MachineTarget;

// Any saved target that is not remote becomes this machine. Together with saved_target_of it
// carries the slug and the name both ways, so a target survives the round trip between the
// window's state and the sidebar's rows.
sidebar::MachineTarget machine_target_of(const SavedTarget& target) {
  if (const auto* r = std::get_if<RemoteTarget>(&target))
    return MachineTarget::remote(r->slug, r->name);
  return MachineTarget::this_machine();
}

// The local flag decides alone; a slug or name set beside it is dropped.
SavedTarget saved_target_of(const sidebar::MachineTarget& target) {
  if (target.local) return LocalTarget{};
  return RemoteTarget{target.slug, target.name};
}

namespace {

// A machine's key among the folds and the switch's modes.
std::string mode_key(const sidebar::MachineTarget& m) {
  // Must give the same keys as the model does for its machines ("local", or the slug), since a
  // mode stored under this key is read back by the machine's key at the next draw.
  return m.local ? "local" : m.slug;
}

bool contains(const std::vector<std::string>& list, const std::string& key) {
  return std::ranges::find(list, key) != list.end();
}

// The effective state of an account machine, and whether it is reachable.
std::string effective_state(const records::Machine& m) {
  // A state the status names wins over the online flag; the flag decides only when the status is
  // empty. Callers still have to look at the tunnel, which this leaves out.
  if (!m.status.state.empty()) return m.status.state;
  return m.online ? "online" : "offline";
}

// Each window with the picture of its repository's owner once it came.
std::vector<sidebar::WindowRowData> window_rows(
    const std::vector<records::WindowInfo>& list,
    const std::map<std::string, std::shared_ptr<const ui::Image>>& avatars) {
  std::vector<sidebar::WindowRowData> out;
  out.reserve(list.size());
  for (const auto& w : list) {
    out.push_back({w.index, w.name, w.icon, w.command, w.active, owner_avatar_of(avatars, w.repo)});
  }
  return out;
}

}  // namespace

// Gathers what one draw of the sidebar needs. Much of it is copied, but the vault folders, the
// agents' world, the folds, the questions and the tallies are pointers into the window, and two of
// the callbacks refer to it, so the model must not outlive the window or a change to those parts.
sidebar::SidebarModel Workspace::SidebarDrawing::model(const Workspace& w, ui::App& app) {
  const core::Settings& set = settings::settings(app);
  theme::Palette pal = theme::app_palette(app);
  sidebar::SidebarModel m;
  m.width = w.window_sidebar.shown_width(set).value_or(w.window_sidebar.width(set));
  m.font_size = set.sidebar_font_size;
  m.account = w.account.label();
  if (w.account.label()) m.account_picture = w.account.account_picture();
  m.offline = w.account.offline();
  m.machines_error = w.account.label() ? w.account.note() : std::nullopt;
  m.account_menu_open = w.window_sidebar.account_menu_open();
  // The global is looked for before it is read, and its absence goes in as null, for which
  // skills_card_of gives no card.
  if (!w.files_part.secondary())
    m.skills_card =
        skills_card_of(app.has_global<settings::Skills>() ? &settings::skills(app) : nullptr,
                       set.skills_card_dismissed);
  // Below this height the cards would leave the list too little: at 600 px
  // the full sign-in and skills cards hid this machine's last rows.
  float window_height = w.window_sidebar.window_height();
  // A height of 0 does not count as short, so the cards keep their full size then; 719 is short
  // and 720 is not.
  m.short_cards = window_height > 0 && window_height < 720;
  m.machine_menu = w.window_sidebar.machine_menu();
  m.hovered_session = w.window_sidebar.hovered_session();
  m.hovered_window = w.window_sidebar.hovered_window();
  m.window_menu = w.window_sidebar.window_menu();
  m.menu_highlight = w.window_sidebar.menu_highlight();
  m.locale_warning = w.window_poll.utf8_warning();
  m.share_notice = w.machine_answers.app_qv_warning();
  // The folders are pointed to and not copied, so they are good only while this index is held.
  if (w.vault_index.held) {
    m.vault_root = w.vault_index.held->root;
    m.vault_dirs = &w.vault_index.held->index.dirs;
  }

  // Null unless a share was found. The same pointer later decides whether this machine is online,
  // can be renamed, has a vault page and lists sessions.
  const auto* found = std::get_if<ShareFound>(&w.share_part.state());
  std::string slug = found ? found->share.version.slug : std::string();
  if (found) {
    m.share = sidebar::ShareState::Running;
    // Being offline outranks an address: a share with a recorded URL reads "shared" only while the
    // account is not offline, and one without a URL reads "local only".
    std::string word = w.account.offline()                ? "offline"
                       : !found->share.record.url.empty() ? "shared"
                                                          : "local only";
    // The version the share itself reported comes first and the one in its record fills in when
    // that is empty. With version 1.2 and tmux, the line reads "qv 1.2 · tmux · shared".
    const std::string& version = !found->share.version.version.empty()
                                     ? found->share.version.version
                                     : found->share.record.version;
    m.share_line =
        fmt::format("qv {} \u00b7 {} \u00b7 {}", version, found->share.version.mux, word);
  } else if (const auto* st = std::get_if<ShareStopped>(&w.share_part.state())) {
    m.share = sidebar::ShareState::Stopped;
    m.share_line = st->reason;
  } else {
    // The only state left here is the search. A further alternative in the variant needs its own
    // branch above, because std::get throws on one it does not name.
    m.share_line = std::get<ShareLooking>(w.share_part.state()).text;
  }

  // The focused pane's machine and session as a pair; a row is current only when both match, since
  // two machines can have sessions of the same name.
  auto focused = w.tab_list().focused_target();
  const TermPane* fp = w.tab_list().focused_pane();
  // Finds a session's windows in two places. The focused pane's own list is taken first, for the
  // current session and when it is not empty; then the list the poll holds for that machine and
  // session. With neither, the row is drawn without windows.
  auto windows_of = [&](const SavedTarget& t, const std::string& s, bool current) {
    if (current && fp && !fp->windows.empty())
      return window_rows(fp->windows, w.account.owner_avatars());
    for (const auto& sw : w.window_poll.session_windows())
      if (sw.target == t && sw.session == s)
        return window_rows(sw.windows, w.account.owner_avatars());
    return std::vector<sidebar::WindowRowData>{};
  };

  // This machine.
  sidebar::MachineData& local = m.local;
  local.target = MachineTarget::this_machine();
  local.key = "local";
  local.name = w.machines().this_machine_name();
  local.folded = contains(set.folded_machines, "local");
  local.online = found != nullptr;
  // The remainder keeps the slot within the six colors, so colors repeat from the seventh machine
  // on: slots 1 and 7 look the same.
  local.color = pal.machine_colors[w.machines().machine_slot(LocalTarget{}, app) % 6];
  if (found && found->share.version.os)
    local.os = sidebar::read_machine_os(&*found->share.version.os);
  // The system is settled in three steps: what the share says, then the account's entry with this
  // machine's slug, then the system this program runs on. Each step runs only if the one before it
  // left nothing.
  for (const auto& am : w.account.machines())
    if (!slug.empty() && am.slug == slug && am.os && !local.os)
      local.os = sidebar::read_machine_os(&*am.os);
  if (!local.os) local.os = sidebar::this_system_os();
  // A rename goes by the account's slug, so it takes a found share that knows its slug and a
  // signed-in account.
  local.can_rename = found && !slug.empty() && w.account.label().has_value();
  local.vault_page = found && w.machine_answers.serves_vault_page(w, LocalTarget{});
  local.mode = w.window_sidebar.mode(local.key);
  // Without a found share no session is listed, even if the poll still holds some.
  if (found)
    for (const auto& s : w.window_poll.local_sessions()) {
      sidebar::SessionRowData row;
      row.name = s.name;
      row.command = s.command;
      row.attached = s.attached;
      row.agents = s.agents;
      row.folded = is_session_folded(set.folded_sessions, LocalTarget{}, s.name);
      row.current = focused && is_local(focused->first) && focused->second == s.name;
      // Windows are looked up for unfolded sessions only; a folded row carries none.
      if (!row.folded) row.windows = windows_of(LocalTarget{}, s.name, row.current);
      local.sessions.push_back(std::move(row));
    }

  // The account's other machines: without this one (by slug while the
  // share knows it, else by its hostname).
  if (w.account.label()) {
    // Also while the restore question holds the start on a share found.
    const core::LocalShare* known = found ? &found->share : w.share_part.in_question();
    std::string known_slug = known ? known->version.slug : std::string();
    std::string host = known ? known->version.hostname : std::string();
    for (const auto& am : w.account.machines()) {
      // The slug decides alone once the share knows it: an account machine with another slug stays
      // in the list even if its hostname is the same. The hostname is compared only while the slug
      // is empty, and if both are empty nothing is left out, so two empty names never count as a
      // match.
      if (known &&
          (!known_slug.empty() ? am.slug == known_slug : (!host.empty() && am.hostname == host)))
        continue;
      sidebar::MachineData o;
      o.target = MachineTarget::remote(am.slug, am.name);
      o.key = am.slug;
      // A machine without a name of its own is shown by its hostname.
      o.name = am.name.empty() ? am.hostname : am.name;
      o.os = sidebar::read_machine_os(am.os ? &*am.os : nullptr);
      std::string state = effective_state(am);
      // Only the word "down" rules the tunnel out; an empty or other word leaves an online machine
      // reachable.
      bool reachable = state == "online" && am.status.tunnel != "down";
      // While the control plane is offline, every other machine is drawn as not online and gets no
      // state label, because the states held here come from the account's list.
      o.online = reachable && !w.account.control_plane_offline();
      if (!o.online && !w.account.control_plane_offline()) o.state_label = state;
      o.folded = contains(set.folded_machines, am.slug);
      o.can_rename = true;
      RemoteTarget rt{am.slug, am.name};
      o.color = pal.machine_colors[w.machines().machine_slot(rt, app) % 6];
      o.vault_page = o.online && w.machine_answers.serves_vault_page(w, rt);
      o.mode = w.window_sidebar.mode(o.key);
      if (auto cut = w.account.sessions_beyond(am.slug)) o.sessions_beyond = *cut;
      // The sessions of a machine that is folded or not online are left out of the model
      // altogether, so their rows cannot be clicked.
      if (o.online && !o.folded)
        for (const auto& s : am.sessions) {
          sidebar::SessionRowData row;
          row.name = s.name;
          row.command = s.command;
          row.attached = s.attached;
          row.folded = is_session_folded(set.folded_sessions, rt, s.name);
          row.current = focused && focused->first == SavedTarget(rt) && focused->second == s.name;
          if (!row.folded) row.windows = windows_of(rt, s.name, row.current);
          o.sessions.push_back(std::move(row));
        }
      m.others.push_back(std::move(o));
    }
    // Set only when signed in, like the list of other machines that it belongs to.
    m.machines_beyond = w.account.machines_beyond();
  }
  // The agents tree.
  w.window_sidebar.keep_folded(set.folded_sessions);
  sidebar::AgentsData& ad = m.agents;
  ad.world = &w.agent_world();
  // The return type is written out so that the reference is passed on; left to deduction, the
  // lambda would return a copy of the whole list at each call.
  ad.children = [&w](const MachineTarget& machine,
                     const records::AgentPane& agent) -> const std::vector<sidebar::AgentNode>& {
    return w.agent_lists.children_of(w, machine, agent);
  };
  ad.folds = &w.window_sidebar.folds();
  // The colors are captured by value, so the callback does not go back to the theme each time it
  // is asked for a word.
  ad.state_color = [colors = theme::agent_state_colors(ui::kit::theme(app))](
                       std::string_view word) { return colors.of(word); };
  ad.questions = &w.agent_lists.questions();
  ad.tallies = &w.agent_lists.tallies();
  // The share is looked up when the question is asked and not when the model is built; the
  // sidebar's target is turned back into a saved one for it.
  ad.roles_allowed = [&w](const MachineTarget& machine) {
    return w.machine_answers.keeps_roles(w.found_share(), saved_target_of(machine));
  };
  // Worked out from the world set above, so that assignment has to come first.
  ad.orphans = sidebar::remote_orphans(*ad.world);
  // Wall-clock milliseconds since the epoch, read once so that every row of this draw measures
  // from the same moment.
  ad.now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
  m.note = w.side_flows.note();
  // Signed out, a failed step (a sign-in, a new session) is said in the
  // account area; signed in, under the machines.
  if (!w.account.label()) m.account_note = w.account.note();
  // Both are set only while a sign-in waits, and stay empty otherwise.
  if (w.account.pending_sign_in()) {
    m.device_code = w.account.pending_sign_in()->user_code;
    m.device_address = w.account.pending_sign_in()->verification_uri;
  }
  return m;
}

void toggle_machine_fold(ui::App& app, const std::string& key) {
  settings::update_settings(app,
                            [&](core::Settings& s) { core::toggle_entry(s.folded_machines, key); });
}

// Makes a machine's rows visible: opens the sidebar if it is closed, then unfolds the machine.
// Settings are written only where something has to change.
void reveal_machine(ui::App& app, const std::string& key) {
  if (!settings::settings(app).sidebar_open)
    settings::update_settings(app, [](core::Settings& s) { s.sidebar_open = true; });
  // The call below is a toggle, so it may run only when the key is among the folded ones; on a
  // machine already unfolded it would fold it and hide what was to be shown.
  if (std::ranges::find(settings::settings(app).folded_machines, key) !=
      settings::settings(app).folded_machines.end())
    toggle_machine_fold(app, key);
}

}  // namespace desktop::workspace

namespace desktop::workspace {

namespace {

using ui::EventContext;

}  // namespace

// The rows' calls, each on this window through its weak handle: nothing
// happens once the window is gone.
class Workspace::WindowSidebarActions final : public sidebar::SidebarActions {
 public:
  explicit WindowSidebarActions(ui::WeakEntity<Workspace> weak) : weak_(std::move(weak)) {}

  // Runs `f` on the window if it still exists. The calls below hand in closures that capture their
  // arguments by reference, so `f` must be done when this returns; work that goes on later has to
  // take copies.
  template <class F>
  void on(EventContext& c, F f) {
    weak_.update(c.app, [&](Workspace& w, Workspace::Cx& x) { f(w, x); });
  }
  // The machine's mode selected on its switch, then `f` on the view tabs.
  template <class F>
  void open_mode(const MachineTarget& machine, sidebar::SidebarMode mode, EventContext& c, F f) {
    // The mode is stored before the tab opens, so a redraw caused by the tab already finds the
    // switch in its new place. The host lives on the stack for this one call, and `f` must not
    // keep it.
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      w.window_sidebar.set_mode(mode_key(machine), mode);
      WorkspaceTabHost host(w, x);
      f(w.view_tabs, host);
    });
  }

  // The fold lives in the settings and not in the window, so the window is used here only to ask
  // for a redraw.
  void toggle_machine_fold(const sidebar::MachineData& m, EventContext& c) override {
    on(c, [&](Workspace&, Workspace::Cx& x) {
      workspace::toggle_machine_fold(x.app(), m.key);
      x.notify();
    });
  }
  void open_machine_menu(const MachineTarget& m, EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      w.window_sidebar.open_machine_menu(m);
      x.notify();
    });
  }
  void close_menus(EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      w.window_sidebar.close_menus();
      x.notify();
    });
  }
  void show_qr(const MachineTarget& m, EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      // The two cards take different data: this machine's is built from the window's own state,
      // another's from the slug and name of the row.
      if (m.local)
        w.cards.show_this_machine_qr(w, x);
      else
        w.cards.show_account_machine_qr(m.slug, m.name, x);
    });
  }
  void start_qv_upgrade(const MachineTarget& m, EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      // The call may come with no menu open, so the menu is closed, and a redraw asked for, only
      // if there is one.
      if (w.window_sidebar.machine_menu()) {
        w.window_sidebar.close_machine_menu();
        x.notify();
      }
      w.upgrades.start(w, saved_target_of(m), w.options.update_source.site, x);
    });
  }
  void dismiss_qv_upgrade(const MachineTarget& m, EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      // The key has to be built the same way as the one the badge is looked up by in
      // render_window_sidebar, or the badge would stay.
      w.upgrades.dismiss(upgrade_key(saved_target_of(m)));
      x.notify();
    });
  }
  void rename_machine(const sidebar::MachineData& m, EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      // A local target has no slug to go by here, so this machine's is asked of the window's
      // machines.
      std::string slug = m.target.local ? w.machines().this_machine_slug() : m.target.slug;
      std::string current = m.name;
      // The account's name replaces the row's, because a row may be showing a hostname. A machine
      // with an empty name and the hostname "box" is drawn as "box", but its card opens with the
      // empty name.
      for (const auto& am : w.account.machines())
        if (am.slug == slug) current = am.name;
      w.cards.open_machine_rename(w, slug, current, x);
    });
  }
  void start_qv(EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      // The text is set before the search starts, so that a state the search sets at once is not
      // overwritten by it.
      w.share_part.show_looking("starting\u2026");
      w.share_part.seek(w, x);
      x.notify();
    });
  }
  void new_session(const MachineTarget& m, EventContext& c) override {
    on(c,
       [&](Workspace& w, Workspace::Cx& x) { w.pane_part.new_session(w, saved_target_of(m), x); });
  }
  void new_shell(EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) { w.pane_part.new_shell(w, x); });
  }
  // The lower-section switch: the mode is selected, then its tab opens.
  void open_agents(const MachineTarget& machine, EventContext& c) override {
    // Every call on the lower switch goes through open_mode, so that the selected mode and the tab
    // on show agree.
    open_mode(machine, sidebar::SidebarMode::Agents, c, [&](ViewTabs& v, ViewTabsHost& h) {
      v.open_view_tab(h, kinds::Graph{saved_target_of(machine), ""});
    });
  }
  void open_metrics(const MachineTarget& machine, EventContext& c) override {
    open_mode(machine, sidebar::SidebarMode::Metrics, c, [&](ViewTabs& v, ViewTabsHost& h) {
      v.open_view_tab(h, kinds::Metrics{saved_target_of(machine)});
    });
  }
  void open_documents(const MachineTarget& machine, EventContext& c) override {
    open_mode(machine, sidebar::SidebarMode::Documents, c,
              [&](ViewTabs& v, ViewTabsHost& h) { v.open_docs(h, saved_target_of(machine)); });
  }
  // The whole vault's page: an empty scope.
  void open_doc(const MachineTarget& machine, EventContext& c) override {
    open_mode(machine, sidebar::SidebarMode::Documents, c, [&](ViewTabs& v, ViewTabsHost& h) {
      v.open_doc_tab(h, saved_target_of(machine), "");
    });
  }
  void session_click(const sidebar::SessionKey& row, sidebar::SessionClick how,
                     EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      SavedTarget t = saved_target_of(row.machine);
      // A click on a session names no window, so the split gets none; window_click passes the
      // row's window to the same call.
      switch (how) {
        case sidebar::SessionClick::SplitRight:
          w.tab_part.split_session_right(w, t, row.session, std::nullopt, x);
          break;
        case sidebar::SessionClick::Fold:
          w.window_poll.toggle_session_fold(w, t, row.session, x);
          break;
        case sidebar::SessionClick::Open:
          w.tab_part.open_session(w, t, row.session, x);
          break;
      }
    });
  }
  void toggle_session_fold(const sidebar::SessionKey& row, EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      w.window_poll.toggle_session_fold(w, saved_target_of(row.machine), row.session, x);
    });
  }
  void close_session(const sidebar::SessionKey& row, EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      // A request and not the closing itself: the window's projects part takes it from here with
      // the machine and the session.
      w.window_projects.on_close_request(w, saved_target_of(row.machine), row.session, x);
    });
  }
  void hover_session(const sidebar::SessionKey& row, bool in, EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      // Redraws only when hover_session reports a change, so pointer events that change nothing
      // cost no draw.
      if (w.window_sidebar.hover_session(row, in)) x.notify();
    });
  }
  void window_click(const sidebar::WindowKey& row, const std::string& name,
                    sidebar::WindowClick how, EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      SavedTarget t = saved_target_of(row.machine);
      // Closed before any of the three actions, so the menu is gone whether the click came from it
      // or from the row.
      w.window_sidebar.close_window_menu();
      switch (how) {
        case sidebar::WindowClick::Goto:
          w.tab_part.goto_session_window(w, t, row.session, row.window, x);
          break;
        case sidebar::WindowClick::Rename:
          w.tab_part.begin_rename_window(w, t, row.session, row.window, name, x);
          break;
        // A split needs an active tab of panes to go into.
        case sidebar::WindowClick::SplitRight:
          // Only a tab of panes splits; elsewhere the window is shown.
          if (w.tab_list().active_term_tab())
            w.tab_part.split_session_right(w, t, row.session, row.window, x);
          else
            w.tab_part.goto_session_window(w, t, row.session, row.window, x);
          break;
      }
    });
  }
  void open_window_menu(const sidebar::WindowKey& row, EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      w.window_sidebar.open_window_menu(row);
      x.notify();
    });
  }
  void hover_window(const sidebar::WindowKey& row, bool in, EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      // Redraws on a change only, as for the sessions.
      if (w.window_sidebar.hover_window(row, in)) x.notify();
    });
  }
  void sign_in(EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) { w.account.start_sign_in(x); });
  }
  void toggle_account_menu(EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      w.window_sidebar.toggle_account_menu();
      x.notify();
    });
  }
  void open_settings(EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      // The host is a short-lived adapter made for each call; the view tabs reach the window and
      // its context through it.
      WorkspaceTabHost host(w, x);
      w.view_tabs.open_settings(host);
    });
  }
  void check_for_updates(EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) { w.updates.check(true, x); });
  }
  void sign_out(EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) { w.account.ask_sign_out(w, x); });
  }
  void start_resize(EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      w.window_sidebar.start_resize();
      x.notify();
    });
  }
  void toggle_group(const std::string& key, bool fallback, EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      w.window_sidebar.toggle_fold(key, fallback);
      x.notify();
    });
  }
  void goto_window(const sidebar::WindowKey& row, EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      w.tab_part.goto_session_window(w, saved_target_of(row.machine), row.session, row.window, x);
    });
  }
  void release_worker(const MachineTarget& machine, const std::string& pane,
                      const std::string& name, const MachineTarget& second,
                      EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      w.side_flows.release_worker(w, machine, pane, name, second, x);
    });
  }
  void begin_role_edit(const sidebar::WindowKey& row, EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      // The menu and an open rename card are closed first, so that the role's field is the one
      // edit left open.
      w.window_sidebar.close_window_menu();
      if (w.cards.rename()) w.cards.close_rename_card(w, x);
      w.side_flows.begin_role_edit(w, row.machine, row.session, row.window, x);
    });
  }
  void open_subagent(const sidebar::WindowKey& row, const std::string& agent_pane,
                     const std::string& subagent, const std::string& type,
                     EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      // The agent's window is brought up first and the subagent opened after it, so the chat call
      // finds that window already asked for.
      w.tab_part.goto_session_window(w, saved_target_of(row.machine), row.session, row.window, x);
      w.chat_part.open_subagent(w, row, agent_pane, subagent, type, x);
    });
  }
  void adopt_drag_over(const sidebar::SessionDrag& drag, const sidebar::WindowKey& row, bool left,
                       EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      w.side_flows.adopt_drag_over(w, drag, row, left, x);
    });
  }
  void adopt_drop(const sidebar::SessionDrag& drag, const sidebar::WindowKey& row,
                  EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) { w.side_flows.adopt_drop(w, drag, row, x); });
  }
  // This and the next call act on the whole program's settings, so they skip the weak handle and
  // do not depend on the window.
  void dismiss_skills_card(EventContext& c) override { settings::dismiss_skills_card(c.app); }
  void install_skills(EventContext& c) override {
    settings::start_skills_action(c.app, settings::SkillsAction::Install, true);
  }
  void open_session_documents(const std::string& folder, EventContext& c) override {
    on(c, [&](Workspace& w, Workspace::Cx& x) {
      WorkspaceTabHost host(w, x);
      // The folder is opened on this machine whatever row the call came from, as no target is
      // passed in.
      w.view_tabs.open_doc_tab(host, LocalTarget{}, folder);
    });
  }
  // The one call here that returns something, so it reads through the upgraded handle and does not
  // go through `on`; a window that is gone gives no tip.
  std::optional<std::pair<std::string, bool>> adopt_tip(ui::App& app) override {
    auto e = weak_.upgrade();
    if (!e) return std::nullopt;
    return e->read(app).side_flows.adopt_tip();
  }

 private:
  // Weak, because the drawn rows hold these actions and must not keep a closed window alive
  // through them.
  ui::WeakEntity<Workspace> weak_;
};

// Chooses the skills card from three rules in order: work started from the card, then reasons for
// no card, then the offer. A card already in use therefore stays to show its result even when the
// offer has been dismissed.
std::optional<sidebar::SkillsCardData> skills_card_of(const settings::Skills* s, bool dismissed) {
  using K = sidebar::SkillsCardData::Kind;
  if (!s) return std::nullopt;
  if (s->card) {
    // A result is shown only once no action is running; a message left while another action runs
    // still reads as installing.
    if (!s->action && s->message)
      return sidebar::SkillsCardData{K::Result, s->message->text, s->message->ok};
    return sidebar::SkillsCardData{K::Installing, {}, false};
  }
  // Without a finished check that holds a status there is nothing to judge by, so no offer is
  // made.
  if (dismissed || !s->check || s->check->kind != settings::SkillsCheck::Kind::Status)
    return std::nullopt;
  using C = settings::SkillsInstallState::Claude;
  // One missing part is enough for the offer: with the plugin files in place but the codex skills
  // not, the card is shown.
  const auto& st = s->check->status;
  // Nothing to offer once every part this computer can take is in place.
  if (st.plugin_files && st.codex_skills && st.claude != C::NotInstalled) return std::nullopt;
  return sidebar::SkillsCardData{K::Offer, {}, false};
}

// Builds the account menu's content from the account and this machine's share. `here` may be null:
// then no machine is taken out of the list and the menu has no entry for this machine. Signed out,
// the list and the names stay empty, while the code, the note and the offline flag are still
// filled in.
AccountMenuState account_menu_state(const WindowAccount& account, const core::LocalShare* here,
                                    const std::string& here_name) {
  AccountMenuState s;
  std::string slug = here ? here->version.slug : std::string();
  std::string host = here ? here->version.hostname : std::string();
  if (account.label()) {
    s.account = account.names();
    for (const auto& am : account.machines()) {
      // This machine is `here`, not among the others (by slug, else hostname).
      if (here && (!slug.empty() ? am.slug == slug : (!host.empty() && am.hostname == host)))
        continue;
      std::string state = effective_state(am);
      bool up = state == "online" && am.status.tunnel != "down";
      AccountMenuMachine m{am.slug, am.name.empty() ? am.hostname : am.name, std::nullopt};
      // Only a machine that cannot be reached gets a detail. One whose state is "online" can fail
      // here only by its tunnel, so it reads "tunnel down"; one whose state is "offline" shows
      // that word.
      if (!up) m.detail = state == "online" ? std::string("tunnel down") : state;
      s.machines.push_back(std::move(m));
    }
  }
  if (account.pending_sign_in()) s.code = account.pending_sign_in()->user_code;
  // This machine never gets a detail. Its slug may be empty, as the share does not have to know
  // one.
  if (here) s.here = AccountMenuMachine{slug, here_name, std::nullopt};
  s.note = account.note();
  s.offline = account.offline();
  return s;
}

bool Workspace::sidebar_shows_session(const std::string& slug, std::string_view session,
                                      ui::App& app) const {
  return window_sidebar.shows_session(settings::settings(app), slug, session);
}

bool Workspace::sidebar_shows_machine(const records::Machine& m, ui::App& app) const {
  return window_sidebar.shows_machine(settings::settings(app), m);
}

// Draws the sidebar in three steps that must keep this order: the model is built and given its
// badges and callbacks, render_sidebar turns it into elements, and the bounds it asked for are
// stored for the next draw.
ui::AnyElement Workspace::SidebarDrawing::render_window_sidebar(const Workspace& w, Cx& cx) {
  sidebar::SidebarModel model = SidebarDrawing::model(w, cx.app());
  // The machines' qv badges and menu lines, as the qv updates' part has
  // them (it sets the redraw for when one goes).
  theme::Palette pal = theme::app_palette(cx.app());
  // One reading of the clock for all machines, so that badges which depend on time are judged at
  // the same moment.
  const auto now = UpgradeClock::now();
  // Adds the upgrade parts to one machine. It runs for this machine and for each of the others
  // before the model is rendered; later changes to the model would not be drawn.
  auto qv_parts = [&](sidebar::MachineData& m) {
    SavedTarget t = saved_target_of(m.target);
    if (auto b = w.upgrades.badge(upgrade_key(t), w.machines().machine_display_name(t), now)) {
      using K = QvBadge::Kind;
      using Click = sidebar::MachineData::QvBadge::Click;
      // Failed is drawn as an error, refused as a warning and done as a success; every other kind
      // takes the accent color.
      ui::Hsla color = b->kind == K::Failed    ? pal.error
                       : b->kind == K::Refused ? pal.warning_text
                       : b->kind == K::Done    ? pal.success
                                               : pal.accent;
      // An offer starts the upgrade when clicked, and a failed or refused one is dismissed. The
      // remaining kinds do nothing, so a click cannot start an upgrade twice while its badge shows
      // progress.
      Click click = b->kind == K::Offer                             ? Click::Start
                    : b->kind == K::Failed || b->kind == K::Refused ? Click::Dismiss
                                                                    : Click::None;
      m.qv_badge = sidebar::MachineData::QvBadge{b->label, b->tooltip, color, click};
    }
    // At most one machine has its menu open, so the menu's line is worked out for that one only.
    if (w.window_sidebar.machine_menu() == m.target) {
      QvMenuLine line = w.upgrades.menu_line(upgrade_key(t));
      m.qv_menu_line = std::make_pair(line.text, line.clickable);
    }
  };
  qv_parts(model.local);
  for (auto& o : model.others) qv_parts(o);
  const WindowSidebar& side_state = w.window_sidebar;
  // These handles belong to the window's sidebar state and not to the model, so the scroll
  // position carries over from one draw to the next.
  model.list_bounds = side_state.list_bounds();
  model.scroll = side_state.scroll();
  // Blocks of sessions that went are forgotten with their bounds.
  std::map<std::string, ui::BoundsHandle> kept;
  // Gives a block the same bounds record from draw to draw. The id is looked up among those of
  // this draw, then among those kept from the last one, and only then is a new record made, so
  // asking twice for one id gives one record. It refers to the local map, so it may be called only
  // until that map is moved away below.
  model.block_bounds = [&side_state, &kept](const std::string& id) {
    auto& h = kept[id];
    if (!h) h = side_state.block_bounds(id);
    if (!h) h = std::make_shared<ui::BoundsRecord>();
    return h;
  };
  // The field exists only while a role is being edited and the window is live. The callback copies
  // the field's handle and holds this entity weakly, so an Escape that arrives after the window's
  // state is gone does nothing.
  if (w.side_flows.role_edit())
    if (ui::Window* win = w.live_window(cx.app()))
      model.role_field = [win, field = w.side_flows.role_edit()->field, weak = cx.weak_entity()] {
        return ui::AnyElement(ui::div()
                                  .id("side-role-field")
                                  .on_action<ui::input::Escape>(
                                      [weak](const ui::input::Escape&, ui::EventContext& ec) {
                                        // Escape passes no role to set_role in place of the typed
                                        // text, so what stands in the field is not taken over.
                                        weak.update(ec.app, [](Workspace& x, Workspace::Cx& xc) {
                                          x.side_flows.set_role(x, std::nullopt, xc);
                                        });
                                      })
                                  .child(win->render_view(field)));
      };
  // Shared, so that each row's handlers can hold the same object for as long as the elements live.
  auto actions = std::make_shared<WindowSidebarActions>(cx.weak_entity());
  // The root size at which 0.875 rem equals the chosen font size: a setting of 14 gives 16, and 16
  // times 0.875 is 14 again. Sizes given in rems inside the sidebar therefore grow and shrink with
  // that setting.
  float rem = model.font_size / 0.875f;
  auto side = sidebar::render_sidebar(model, std::move(actions), theme::app_palette(cx.app()));
  // Has to follow the render, which fills the map by asking for blocks. The map replaces the old
  // set, so an id that was not asked for in this draw is dropped.
  w.window_sidebar.keep_blocks(std::move(kept));
  return ui::div()
      .id("sidebar-frame")
      .flex_shrink_0()
      .h_full()
      .rem_size(rem)
      .text_size(ui::rems(0.875f))
      .child(std::move(side));
}

}  // namespace desktop::workspace
