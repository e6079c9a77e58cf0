// The window's role and its files: tabs.json and window.json written by
// the main window only, the saved tabs put back after their machines'
// check (at the start, and the last closed tab), and the window closed
// with the role handed on.
#include "desktop/workspace/window_files.h"

#include <memory>

#include "desktop/ui/window.h"
#include "desktop/workspace/main_window.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

void WindowFiles::claim_role(ui::App& app, uint64_t window, ui::WeakEntity<Workspace> workspace) {
  window_ = window;
  secondary_ = !claim_main_window(app, window, std::move(workspace));
}

void WindowFiles::release_role(ui::App& app) {
  release_main_window(app, window_);
}

void WindowFiles::save_tabs(const TabList& tabs) const {
  if (!saving_enabled_ || secondary_) return;
  write_tabs_file(tabs.to_saved());
}

void WindowFiles::save_placement_now() const {
  if (secondary_ || !pending_placement_) return;
  save_window_placement(*pending_placement_);
}

void WindowFiles::save_files(const TabList& tabs) const {
  if (saving_enabled_) save_placement_now();
  save_tabs(tabs);
}

bool WindowFiles::note_placement(Placement placement) {
  if (pending_placement_ == placement) return false;
  pending_placement_ = std::move(placement);
  return true;
}

void WindowFiles::placement_moved(Placement placement, WorkspaceCx& cx) {
  if (!note_placement(std::move(placement))) return;
  placement_timer_ =
      part_timer(cx, reach_, std::chrono::milliseconds(500),
                 [](FilesWindow& win, WorkspaceCx&) { win.files().save_placement_now(); });
}

void WindowFiles::check_saved_tabs(FilesWindow& win, SavedTabs saved, std::string session,
                                   Checked then, WorkspaceCx& cx) {
  SessionsByMachine wanted = sessions_of_saved(saved);
  auto saved_box = std::make_shared<SavedTabs>(std::move(saved));
  const WorkspaceOptions& options = win.window_options();
  run_part_task(
      cx, reach_,
      [wanted, connector_for = options.connector_for, limit = options.restore_check_limit] {
        return restore_check_task(wanted, connector_for, limit);
      },
      [saved_box, session, then](FilesWindow& back, std::optional<RestoreCheckResult> v,
                                 WorkspaceCx& c) {
        then(back, v ? std::move(*v) : RestoreCheckResult{}, std::move(*saved_box), session, c);
      });
}

void WindowFiles::reopen_saved(FilesWindow& win, SavedTabs saved, std::string session,
                               WorkspaceCx& cx) {
  check_saved_tabs(
      win, std::move(saved), std::move(session),
      [](FilesWindow& w, RestoreCheckResult r, SavedTabs s, std::string name, WorkspaceCx& c) {
        w.files().on_saved_tabs_checked(w, std::move(r), std::move(s), name, c);
      },
      cx);
}

void WindowFiles::on_saved_tabs_checked(FilesWindow& win, RestoreCheckResult result,
                                        SavedTabs saved, std::string session, WorkspaceCx& cx) {
  saving_enabled_ = true;
  WindowTabs& tabs = win.tabs();
  WindowCards& cards = win.window_cards();
  if (tabs.list().all().empty()) {
    // Sessions renamed since are followed; those that ended on a machine
    // that answered are left out, and said; a machine that did not answer
    // keeps its panes.
    follow_saved_sessions(saved, result);
    auto live = live_sessions(result);
    if (auto note = ended_sessions_note(ended_saved_sessions(saved, live))) cards.show_info(*note);
    tabs.open_saved(win, prune_saved_tabs(std::move(saved), live), cx);
    if (tabs.list().all().empty() && !session.empty())
      tabs.open_session(win, LocalTarget{}, session, cx);
  }
  win.save_tabs();
  // Other machines' snapshots are offered one at a time.
  cards.queue_restore_prompts(win.live_window(cx.app()), waiting_snapshots(std::move(result)), cx);
  cx.notify();
}

void WindowFiles::reopen_tab(FilesWindow& win, WorkspaceCx& cx) {
  auto closed = win.tabs().take_closed();
  if (!closed) return;
  SavedTabs saved;
  saved.tabs.push_back(std::move(*closed));
  saved.active = 0;
  check_saved_tabs(
      win, std::move(saved), std::string(),
      [](FilesWindow& w, RestoreCheckResult r, SavedTabs s, std::string, WorkspaceCx& c) {
        w.files().finish_reopen_tab(w, std::move(r), std::move(s), c);
      },
      cx);
}

void WindowFiles::finish_reopen_tab(FilesWindow& win, RestoreCheckResult result, SavedTabs saved,
                                    WorkspaceCx& cx) {
  follow_saved_sessions(saved, result);
  SavedTabs left = prune_saved_tabs(std::move(saved), live_sessions(result));
  WindowCards& cards = win.window_cards();
  if (left.tabs.empty()) {
    cards.show_info("That tab's sessions have ended");
    cx.notify();
    return;
  }
  win.tabs().open_saved(win, std::move(left), cx);
  win.save_tabs();
  // The reopened tab's machines may hold snapshots that wait: offered as
  // at the start, one at a time.
  cards.queue_restore_prompts(win.live_window(cx.app()), waiting_snapshots(std::move(result)), cx);
  cx.notify();
}

void WindowFiles::close_window(FilesWindow& win, WorkspaceCx& cx) {
  auto other = next_main_window(cx.app(), window_);
  if (!other) {
    WindowTabs& tabs = win.tabs();
    if (auto active = tabs.list().active()) tabs.close(win, *active, cx);
    return;
  }
  if (!secondary_) {
    save_placement_now();
    win.save_tabs();
    // The other window takes the role and writes its tabs at once.
    other->update(cx.app(), [reach = reach_](Workspace& o, WorkspaceCx&) {
      FilesWindow& next = reach(o);
      next.files().secondary_ = false;
      next.files().saving_enabled_ = true;
      next.save_tabs();
    });
  }
  secondary_ = true;  // nothing more is written from here
  if (ui::Window* w = win.live_window(cx.app())) w->close();
}

}  // namespace desktop::workspace
