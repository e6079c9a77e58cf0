// The workspace's construction and start: finding this machine's share,
// opening the default session or putting back tabs.json, and the files only
// the main window writes.
#include "desktop/workspace/workspace.h"

#include <algorithm>

#include "base/fs.h"
#include "base/log.h"
#include "desktop/core/local/home.h"
#include "desktop/core/local/local_share.h"
#include "desktop/core/net/status.h"
#include "desktop/core/settings/settings.h"
#include "desktop/core/share/restore_calls.h"
#include "desktop/graph/tab.h"
#include "desktop/settings/account_sync.h"
#include "desktop/settings/apply.h"
#include "desktop/settings/skills.h"
#include "desktop/terminal/session/share_session.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/main_window.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/pane_layout_save.h"
#include "desktop/workspace/tab_host.h"
#include "desktop/workspace/tab_kind.h"

namespace desktop::workspace {

std::string split_key(size_t tab, const std::vector<size_t>& path) {
  std::string out = std::to_string(tab) + "/";
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) out += ".";
    out += std::to_string(path[i]);
  }
  return out;
}

Workspace::Workspace() = default;
Workspace::~Workspace() = default;
Workspace::Workspace(Workspace&&) = default;
Workspace& Workspace::operator=(Workspace&&) = default;

ui::Entity<Workspace> Workspace::open(ui::Window& window, WorkspaceOptions options) {
  ui::App& app = window.app();
  auto entity = app.make<Workspace>([&](Cx& cx) {
    Workspace w;
    w.window_handle = window.handle();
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
    w.secondary = !claim_main_window(cx.app(), window.handle(), cx.weak_entity());
    // The bounds observer: the placement is written half a second after the
    // last move or resize, by the main window only.
    w.subscriptions.push_back(
        window.observe_bounds([weak = cx.weak_entity()](ui::Window& wnd, ui::App& a) {
          weak.update(a, [&](Workspace& self, Cx& c) {
            Placement p = window_placement_of(wnd);
            if (self.pending_placement == p) return;
            self.pending_placement = p;
            self.placement_timer = c.timer(std::chrono::milliseconds(500),
                                           [](Workspace& s, Cx&) { s.save_placement_now(); });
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
        self.save_placement_now();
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
      for (auto& tab : self.tab_part.all())
        for (auto& pane : tab.panes)
          if (pane.terminal)
            terminal::apply_terminal_options(pane.terminal.read(c.app()).session(),
                                             static_cast<size_t>(settings.scrollback), shape);
    }));
    cx.on_release([handle = window.handle()](Workspace& self, ui::App& a) {
      release_main_window(a, handle);
      // A closed window lets the computer sleep at once.
      self.awake_hold.set_hold(false);
    });
    return w;
  });
  entity.update(app, [&](Workspace& w, Cx& cx) {
    if (w.options.whats_new_wait && !w.secondary) {
      std::string dir = core::desktop_dir();
      bool earlier = base::exists(dir + "/window.json") || base::exists(dir + "/tabs.json");
      w.tasks.push_back(cx.timer(*w.options.whats_new_wait, [earlier](Workspace& self, Cx& c) {
        // Only the main window checks.
        if (self.secondary) return;
        WorkspaceTabHost host(self, c);
        self.view_tabs.check_whats_new(host, earlier);
      }));
    }
    if (w.options.find_share) {
      w.ensure_qv_running(cx);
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
    w.tasks.push_back(cx.interval(std::chrono::seconds(1),
                                  [](Workspace& self, Cx& c) { self.running_redraw_tick(c); }));
  });
  return entity;
}

void Workspace::ensure_qv_running(Cx& cx) {
  auto [sender, receiver] = core::status_channel();
  auto hold = std::make_shared<core::StatusReceiver>(std::move(receiver));
  auto weak = cx.weak_entity();
  ui::App* app = &cx.app();
  std::weak_ptr<bool> app_alive = app->alive_token();
  auto fg = app->foreground();
  hold->listen(
      *fg,
      [weak, app, app_alive](std::string line) {
        if (app_alive.expired()) return;
        app->update([&](ui::App& a) {
          weak.update(a, [&](Workspace& w, Cx& c) {
            if (!std::holds_alternative<ShareLooking>(w.local_share)) return;
            w.local_share = ShareLooking{std::move(line)};
            c.notify();
          });
        });
      },
      [] {});
  auto sender_box = std::make_shared<core::StatusSender>(std::move(sender));
  run_net_task(
      cx,
      [sender_box]() -> boost::asio::awaitable<base::Result<core::LocalShare>> {
        std::optional<core::StatusSender> status(std::move(*sender_box));
        auto op = core::ensure_local_share(std::move(status));
        co_return co_await std::move(op);
      },
      [hold](Workspace& w, std::optional<base::Result<core::LocalShare>> v, Cx& c) {
        w.qv_start_wait(std::move(v), c);
      });
}

void Workspace::qv_start_wait(std::optional<base::Result<core::LocalShare>> outcome, Cx& cx) {
  if (!outcome) {
    local_share = ShareStopped{"the check for qv stopped"};
  } else if (!*outcome) {
    local_share = ShareStopped{outcome->error().text()};
  } else if (core::LocalShare share = std::move(**outcome);
             share.version.restore != 0 && !exchange_restore_asked(cx.app())) {
    // The first window of the run on a share that keeps snapshots asks
    // whether one waits, again while the share says it is restoring.
    local_share = ShareLooking{"looking for sessions to restore\u2026"};
    share_in_question = share;
    core::ShareClient client = core::loopback_client(share.record);
    records::VersionReply version = share.version;
    auto box = std::make_shared<core::LocalShare>(std::move(share));
    run_net_task(
        cx,
        [client, version] {
          return core::ask_pending_restore(client, version, core::kRestoringWait);
        },
        [box](Workspace& w, std::optional<base::Result<records::PendingRestore>> v, Cx& c) {
          w.cards.on_restore_check(w, std::move(*box), std::move(v), c);
        });
  } else {
    finish_start(std::move(share), std::nullopt, cx);
  }
  cx.notify();
}

void Workspace::finish_start(core::LocalShare share, std::optional<std::string> session, Cx& cx) {
  std::string default_session = session.value_or(share.record.session);
  share_in_question.reset();
  local_share = ShareFound{std::move(share)};
  window_poll.refresh_local_sessions(*this, cx);
  window_poll.refresh_metrics(*this, cx);
  assign_machine_colors(cx);
  // Each window's start asks qv again whether it can do project files.
  init_projects(cx.app());
  auto saved = load_tabs_file();
  if (saved && !saved->tabs.empty() && tab_part.all().empty() && !saving_enabled) {
    // Nothing is written until the check has answered and the tabs are
    // back, so that tabs.json is never overwritten by a window that has not
    // reopened it.
    start_tabs_wait(std::move(*saved), default_session, cx);
  } else {
    saving_enabled = true;
    if (tab_part.all().empty() && !default_session.empty())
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

void Workspace::check_saved_tabs(SavedTabs saved, Cx& cx, SavedTabsChecked then) {
  SessionsByMachine wanted = sessions_of_saved(saved);
  auto saved_box = std::make_shared<SavedTabs>(std::move(saved));
  run_net_task(
      cx,
      [wanted, connector_for = options.connector_for, limit = options.restore_check_limit] {
        return restore_check_task(wanted, connector_for, limit);
      },
      [saved_box, then](Workspace& w, std::optional<RestoreCheckResult> v, Cx& c) {
        then(w, v ? std::move(*v) : RestoreCheckResult{}, std::move(*saved_box), c);
      });
}

void Workspace::start_tabs_wait(SavedTabs saved, std::string session, Cx& cx) {
  check_saved_tabs(std::move(saved), cx,
                   [session](Workspace& w, RestoreCheckResult r, SavedTabs s, Cx& c) {
                     w.on_saved_tabs_checked(std::move(r), std::move(s), session, c);
                   });
}

void Workspace::on_saved_tabs_checked(RestoreCheckResult result, SavedTabs saved,
                                      std::string session, Cx& cx) {
  saving_enabled = true;
  if (tab_part.all().empty()) {
    // Sessions renamed since are followed; those that ended on a machine
    // that answered are left out, and said; a machine that did not answer
    // keeps its panes.
    follow_saved_sessions(saved, result);
    auto live = live_sessions(result);
    if (auto note = ended_sessions_note(ended_saved_sessions(saved, live))) cards.show_info(*note);
    tab_part.open_saved(*this, prune_saved_tabs(std::move(saved), live), cx);
    if (tab_part.all().empty() && !session.empty())
      tab_part.open_session(*this, LocalTarget{}, session, cx);
  }
  save_tabs();
  // Other machines' snapshots are offered one at a time.
  cards.queue_restore_prompts(*this, waiting_snapshots(std::move(result)), cx);
  cx.notify();
}

void Workspace::save_tabs() {
  if (!saving_enabled || secondary) return;
  write_tabs_file(tab_part.to_saved());
}

void Workspace::save_placement_now() {
  if (secondary || !pending_placement) return;
  save_window_placement(*pending_placement);
}

void Workspace::save_files() {
  if (saving_enabled) save_placement_now();
  save_tabs();
}

ui::Window* Workspace::live_window(ui::App& app) const {
  return app.window(window_handle);
}

std::string Workspace::this_machine_name() const {
  // The account's name for this machine first.
  const auto* f = std::get_if<ShareFound>(&local_share);
  if (f && !f->share.version.slug.empty())
    for (const auto& m : account.machines())
      if (m.slug == f->share.version.slug && !m.name.empty()) return m.name;
  if (f && !f->share.version.hostname.empty()) return f->share.version.hostname;
  return "This machine";
}

}  // namespace desktop::workspace
