/*
 * Saves, archives and opens runs as project files by having qv do the work in a net task while the
 * window shows one card for the current stage. An application-wide record says whether the local
 * qv can do this, and the flows read it before they hand qv a file. A flow goes from a dialog or
 * question to a Busy card, a task, and an apply_ method that turns the reply into the next card,
 * another task or the end of a session. card_ is the shared state: the answer to a dialog opened
 * from a card looks at it again before acting.
 */
#include "desktop/workspace/projects.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/runes.h"
#include "desktop/core/local/orch_history.h"
#include "desktop/core/net/log.h"
#include "desktop/core/net/spawn.h"
#include "desktop/core/views/small_texts.h"
#include "desktop/core/views/view_utils.h"
#include "desktop/settings/apply.h"
#include "desktop/ui/file_chooser.h"
#include "desktop/ui/reveal.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/focused_run.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/window_agents.h"
#include "desktop/workspace/window_poll.h"
#include "desktop/workspace/window_projects.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

constexpr const char* kProjectLog = "quorvel_terminal::workspace::project";

// Creates the record on first use, so init_projects and store_project_support may run in either
// order. Both write through the returned reference to the app's own global.
Projects& project_state_of(ui::App& app) {
  if (!app.has_global<Projects>()) app.set_global(Projects{});
  return app.global<Projects>();
}

// Two present supports count as equal even when the programs differ, so a repeated check that
// finds another qv stores it without calling on_change.
bool same_project_state(const Projects& p, const std::optional<core::QvProgram>& support,
                        const std::string& reason) {
  if (p.support.has_value() != support.has_value()) return false;
  return p.reason == reason;
}

}  // namespace

void init_projects(ui::App& app) {
  Projects& p = project_state_of(app);
  // The flag falls again in store_project_support, which also takes the no-answer case, so a check
  // that ends without one does not block the next.
  if (p.checking) return;
  p.checking = true;
  auto receiver = core::spawn_on_net_runtime([] { return core::check_project_support(); });
  std::weak_ptr<bool> alive = app.alive_token();
  ui::App* a = &app;
  std::move(receiver).deliver(
      app.foreground(), [a, alive](std::optional<base::Result<core::QvProgram>> v) {
        // The lambda holds a plain pointer to the app, so the weak token has to be tested first:
        // once it has expired, `a` must not be followed.
        if (alive.expired()) return;
        a->update([&](ui::App& x) { store_project_support(x, std::move(v)); });
      });
}

// Reduces the three ways a check can end to a support with an empty reason, or a reason without a
// support. projects_unavailable_reason relies on this pairing.
void store_project_support(ui::App& app, std::optional<base::Result<core::QvProgram>> answer) {
  Projects& p = project_state_of(app);
  p.checking = false;
  std::optional<core::QvProgram> support;
  std::string reason;
  if (!answer)
    reason = "qv could not be asked";
  else if (*answer)
    support = std::move(**answer);
  else
    reason = answer->error().text();
  // Logged for each answer, even one that changes nothing, and before the two locals are moved
  // from.
  base::log::info(kProjectLog, "project files: {}", support ? std::string("qv has them") : reason);
  // Has to be worked out before the assignments below overwrite the old state. Going from "Looking
  // for qv…" to "qv could not be asked" is a change; the same failure a second time is not, and
  // ends at the return.
  bool changed = !same_project_state(p, support, reason);
  p.support = std::move(support);
  p.reason = std::move(reason);
  if (!changed) return;
  // Called once the record holds the new state, so a handler that asks projects_support gets the
  // new answer.
  if (p.on_change) p.on_change(app);
  // Support belongs to the application, not to one window, so they are all redrawn.
  for (ui::Window* w : app.windows()) w->invalidate();
}

// Asks without creating the record: before init_projects has run, the answer is the same as for a
// qv without support.
std::optional<core::QvProgram> projects_support(ui::App& app) {
  if (!app.has_global<Projects>()) return std::nullopt;
  return app.global<Projects>().support;
}

// The text used before the record exists equals the default of Projects::reason, so callers see
// one message from the start until the first answer.
std::optional<std::string> projects_unavailable_reason(ui::App& app) {
  if (!app.has_global<Projects>()) return std::string("Looking for qv\u2026");
  const Projects& p = app.global<Projects>();
  if (p.support) return std::nullopt;
  return p.reason;
}

// save and apply_file_choice call this before qv runs, so the folder is kept even when qv then
// fails. A file without a folder, or in the folder already set, leaves the settings alone.
void remember_project_folder(const std::string& file, ui::App& app) {
  std::optional<std::string> folder = core::project_folder_of(file);
  if (!folder) return;
  if (*folder == settings::settings(app).project_dir) return;
  settings::update_settings(app, [f = *folder](core::Settings& s) { s.project_dir = f; });
}

std::string projects_folder(ui::App& app) {
  return core::projects_folder(settings::settings(app).project_dir);
}

// The list order decides when a word fits two machines: if the first has the host name "box" and
// the third the slug "box", then "box" gives the first one's name.
std::optional<std::string> account_machine_name(const std::vector<records::Machine>& machines,
                                                std::string_view word) {
  for (const auto& m : machines)
    if (m.slug == word || m.hostname == word) return m.name.empty() ? m.slug : m.name;
  return std::nullopt;
}

// Decides without touching the window; apply_save_result carries the decision out. close_after
// marks a save made on the way to closing a session, while archive affects nothing but the title
// of a failure.
SaveOutcome project_save_outcome(const core::ProjectReply<records::ProjectSaved>& reply,
                                 const std::string& label, bool archive,
                                 const std::optional<CloseTarget>& close_after) {
  SaveOutcome out;
  std::string failure;
  if (auto* saved = std::get_if<records::ProjectSaved>(&reply)) {
    // Taken from qv's reply and not from the archive argument, so the window records what qv
    // reports as done.
    out.archived = saved->archived;
    // Title and text stay empty here, because the Saved card is built from the reply itself.
    if (!close_after) {
      out.kind = SaveOutcome::ShowSaved;
      return out;
    }
    out.kind = SaveOutcome::CloseSession;
    out.text =
        fmt::format("\u201c{}\u201d is saved to {} ({}) and archived.", label,
                    core::home_relative_path(saved->file), core::project_size_text(saved->bytes));
    return out;
  }
  // The save flow has no step for choosing folders, so a request for them is treated as a failure.
  if (std::holds_alternative<core::MissingFolders>(reply))
    failure = "qv asked for folders while saving";
  else
    failure = std::get<core::ProjectFailed>(reply).text;
  // Recognised by qv's wording, so this branch depends on that phrase. An archived run is what the
  // closing was after, so the session may end. Without close_after the same text is an ordinary
  // failure.
  if (close_after && failure.find("is archived already") != std::string::npos) {
    out.kind = SaveOutcome::CloseSession;
    out.archived = true;
    out.text = fmt::format("\u201c{}\u201d was archived already.", label);
    return out;
  }
  out.kind = SaveOutcome::ShowFailed;
  // Closing is tested before archive because a save made while closing can have both set, and the
  // title must then say that the session is still there.
  if (close_after)
    out.title = fmt::format("\u201c{}\u201d was not archived, so the session stays open", label);
  else if (archive)
    out.title = fmt::format("Could not archive \u201c{}\u201d", label);
  else
    out.title = fmt::format("Could not save \u201c{}\u201d", label);
  out.text = std::move(failure);
  return out;
}

// The order of the answers is a contract with apply_archive_answer, which goes by index: 0
// archives, 1 asks where. The text promises `file` to the user, so the caller must pass the path
// that will be written.
ArchiveQuestion archive_before_close_question(const std::string& label, const std::string& file) {
  return {fmt::format("Archive the run \u201c{}\u201d before closing?", label),
          fmt::format("Archive saves it to {} and retires the run; opening that file brings it "
                      "back. Save as Project\u2026 asks where, and whether to include the "
                      "agents' conversations. The session ends after either.",
                      core::home_relative_path(file)),
          {"Archive", "Save as Project\u2026", "Cancel"}};
}

// The window's flows (the WindowProjects part).

namespace {

// Falls back to the run's id when the lookup gave nothing or ended in a state other than
// HistoryLoaded, so a failed lookup does not hold up a save or a close.
std::string run_label_of(const std::string& run, const std::optional<core::HistoryState>& history) {
  if (!history) return run;
  if (auto* loaded = std::get_if<core::HistoryLoaded>(&*history))
    return core::run_log_headline(run, loaded->objectives);
  return run;
}

}  // namespace

// Replaces whatever card is up, Busy included, which is how a finished task takes down its own
// Busy card. If the window is no longer live, the card is set without moving the focus.
void WindowProjects::set_card(ProjectWindow& win, ProjectCard card, WorkspaceCx& cx) {
  card_ = std::move(card);
  // The card's keys reach it only while it holds the keyboard.
  if (ui::Window* w = win.live_window(cx.app()); w && !focus_.is_focused(*w)) w->focus(focus_);
  cx.notify();
}

void WindowProjects::show_failure(ProjectWindow& win, std::string title, std::string body,
                                  WorkspaceCx& cx) {
  set_card(win, card::Failed{std::move(title), std::move(body)}, cx);
}

// Busy stays because a task is still running behind it, and that task's answer sets the next card.
void WindowProjects::dismiss(WorkspaceCx& cx) {
  if (!card_ || std::holds_alternative<card::Busy>(*card_)) return;
  card_.reset();
  cx.notify();
}

// A switch event that arrives after Confirm has gone finds no card of that kind and changes
// nothing.
void WindowProjects::toggle_include_conversations(bool on, WorkspaceCx& cx) {
  if (card_)
    if (auto* c = std::get_if<card::Confirm>(&*card_)) c->include_conversations = on;
  cx.notify();
}

// Uses the path qv reported for the save, not the one the user chose.
void WindowProjects::reveal_saved(WorkspaceCx& cx) {
  if (!card_) return;
  if (auto* s = std::get_if<card::Saved>(&*card_))
    ui::reveal_in_file_manager(cx.app(), s->saved.file);
}

// True means the key is used up. While a card is up, Enter and Escape are taken even if it is
// Busy, where they do nothing; other keys are passed on.
bool WindowProjects::card_key(const std::string& key, WorkspaceCx& cx) {
  if (!card_ || (key != "enter" && key != "escape")) return false;
  bool busy = std::holds_alternative<card::Busy>(*card_);
  if (key == "escape") {
    if (!busy) dismiss(cx);
    return true;
  }
  // Enter asks for a path on Confirm and for a folder on Folders, and closes Saved, Opened and
  // Failed.
  if (std::holds_alternative<card::Confirm>(*card_))
    prompt_save_path(cx);
  else if (std::holds_alternative<card::Folders>(*card_))
    prompt_member_folder(cx);
  else if (!busy)
    dismiss(cx);
  return true;
}

// No agent list for this machine counts as no run, and on_close_request then closes without
// asking.
std::optional<std::string> WindowProjects::local_coordinator_run(const ProjectWindow& win,
                                                                 const std::string& session) const {
  const auto* agents = win.machine_agents(sidebar::MachineTarget::this_machine());
  if (!agents) return std::nullopt;
  return coordinator_run_for_pane(*agents, session);
}

// Finds the focused pane's run on this machine, looks up its headline, then shows Confirm; without
// a run nothing happens. The id is copied into both lambdas because they outlive this call, and
// `back` supplies the window when the answer comes.
void WindowProjects::offer_save(ProjectWindow& win, bool archive, WorkspaceCx& cx) {
  std::optional<std::string> run = run_of_focused_pane(
      win.tab_list(), win.machine_agents(sidebar::MachineTarget::this_machine()));
  if (!run) return;
  run_part_task(
      cx, reach_, [id = *run] { return core::run_orch_history({id}, 1, core::app_qv_finder()); },
      [id = *run, archive](ProjectWindow& back, std::optional<core::HistoryState> history,
                           WorkspaceCx& c) {
        back.projects().set_card(
            back, card::Confirm{id, run_label_of(id, history), std::nullopt, archive, false}, c);
      });
}

// Only the path leaves this method; apply_chosen_save_path reads the card again. The conversations
// switch therefore still counts if it changes while the dialog is open.
void WindowProjects::prompt_save_path(WorkspaceCx& cx) {
  if (!card_) return;
  auto* confirm = std::get_if<card::Confirm>(&*card_);
  if (!confirm) return;
  ui::SavePathChoice choice{projects_folder(cx.app()), core::slugify(confirm->label, confirm->run)};
  dialog_ = part_await(cx, reach_, ui::choose_save_path(cx.app(), choice),
                       [](ProjectWindow& back, std::optional<std::string> path, WorkspaceCx& c) {
                         // A cancelled dialog leaves the card as it is.
                         if (path && !path->empty())
                           back.projects().apply_chosen_save_path(back, *path, c);
                       });
}

// Takes the card out of card_ first, so that `c` points into a local while save puts Busy in its
// place. If another card has replaced Confirm by now, that card goes away and nothing is saved.
void WindowProjects::apply_chosen_save_path(ProjectWindow& win, const std::string& path,
                                            WorkspaceCx& cx) {
  std::optional<ProjectCard> card = std::move(card_);
  card_.reset();
  if (card)
    if (auto* c = std::get_if<card::Confirm>(&*card)) {
      save(win, c->run, c->label, path, c->archive, c->include_conversations, c->close_after, cx);
      return;
    }
  cx.notify();
}

// Both routes end here: a path chosen from the Confirm card and the direct Archive answer. The
// result comes back through apply_save_result.
void WindowProjects::save(ProjectWindow& win, std::string run, std::string label, std::string file,
                          bool archive, bool conversations, std::optional<CloseTarget> close_after,
                          WorkspaceCx& cx) {
  // Checked at this late point because the record may have changed since the card was shown. The
  // task runs the copy taken here.
  std::optional<core::QvProgram> support = projects_support(cx.app());
  if (!support) {
    show_failure(win, "Project files are not available",
                 projects_unavailable_reason(cx.app()).value_or(""), cx);
    return;
  }
  // Comes after the support check, so a refused save leaves the folder setting as it was.
  remember_project_folder(file, cx.app());
  std::string title = archive ? fmt::format("Archiving \u201c{}\u201d", label)
                              : fmt::format("Saving \u201c{}\u201d", label);
  std::string body = conversations ? "qv is packing the agents' conversations too. A day's run is "
                                     "hundreds of MB and can take a few minutes."
                                   : "qv is writing the file.";
  set_card(win, card::Busy{std::move(title), std::move(body)}, cx);
  run_part_task(
      cx, reach_,
      [qv = *support, run, file, archive, conversations] {
        return core::project_save_task(qv, run, file, archive, conversations);
      },
      [run, label, archive, close_after](
          ProjectWindow& back, std::optional<core::ProjectReply<records::ProjectSaved>> reply,
          WorkspaceCx& c) {
        // A task that ended without a reply is turned into a ProjectFailed, so it takes the normal
        // failure path and the Busy card is still replaced.
        core::ProjectReply<records::ProjectSaved> r =
            reply ? std::move(*reply)
                  : core::ProjectReply<records::ProjectSaved>(
                        core::ProjectFailed{"the save stopped"});
        back.projects().apply_save_result(back, std::move(r), run, label, archive, close_after, c);
      });
}

void WindowProjects::apply_save_result(ProjectWindow& win,
                                       core::ProjectReply<records::ProjectSaved> reply,
                                       const std::string& run, const std::string& label,
                                       bool archive, const std::optional<CloseTarget>& close_after,
                                       WorkspaceCx& cx) {
  // Decided from the reply before the ShowSaved case moves the record out of it.
  SaveOutcome outcome = project_save_outcome(reply, label, archive, close_after);
  // Entered before the session ends: on_close_request looks in this set and closes the session of
  // an archived run without asking again.
  if (outcome.archived) archived_runs_.insert(run);
  switch (outcome.kind) {
    case SaveOutcome::ShowSaved:
      // The get cannot throw, because ShowSaved is given solely for a reply that holds
      // ProjectSaved.
      set_card(win, card::Saved{std::get<records::ProjectSaved>(std::move(reply))}, cx);
      return;
    case SaveOutcome::ShowFailed:
      show_failure(win, std::move(outcome.title), std::move(outcome.text), cx);
      return;
    case SaveOutcome::CloseSession:
      card_.reset();
      cx.notify();
      // close_after is set here, since project_save_outcome gives CloseSession in no branch
      // without it.
      win.end_session(LocalTarget{}, close_after->session, std::move(outcome.text), cx);
      return;
  }
}

void WindowProjects::open_prompt(WorkspaceCx& cx) {
  dialog_ = part_await(
      cx, reach_,
      ui::choose_files(cx.app(), {.files_only = true, .multiple = false, .confirm_label = "Open"}),
      [](ProjectWindow& back, std::optional<ui::ChosenFiles> files, WorkspaceCx& c) {
        if (files && !files->empty()) back.projects().apply_file_choice(back, files->front(), c);
      });
}

// Refuses on the name first and then on support, and remembers the folder after both, so a refused
// file changes no setting. qv then reads the file; opening it is a later, separate task.
void WindowProjects::apply_file_choice(ProjectWindow& win, const std::string& path,
                                       WorkspaceCx& cx) {
  std::string name = core::path_file_name(path);
  if (!core::is_project_file(path)) {
    show_failure(win, "Not a project file", fmt::format("{} is not a .{} file.", name, "quorvel"),
                 cx);
    return;
  }
  std::optional<core::QvProgram> support = projects_support(cx.app());
  if (!support) {
    show_failure(win, "Project files are not available",
                 projects_unavailable_reason(cx.app()).value_or(""), cx);
    return;
  }
  remember_project_folder(path, cx.app());
  set_card(win, card::Busy{fmt::format("Reading {}", name), "qv is looking at what is in it."}, cx);
  run_part_task(
      cx, reach_, [qv = *support, path] { return core::project_show_task(qv, path); },
      [path, name](ProjectWindow& back,
                   std::optional<core::ProjectReply<records::ProjectShown>> reply, WorkspaceCx& c) {
        core::ProjectReply<records::ProjectShown> r =
            reply ? std::move(*reply)
                  : core::ProjectReply<records::ProjectShown>(core::ProjectFailed{"qv stopped"});
        back.projects().apply_show_answer(back, path, name, std::move(r), c);
      });
}

// Decides whether folders must be asked for. Missing ones lead to the Folders card, while an empty
// list starts the open at once with no pairs.
void WindowProjects::apply_show_answer(ProjectWindow& win, const std::string& path,
                                       const std::string& name,
                                       core::ProjectReply<records::ProjectShown> reply,
                                       WorkspaceCx& cx) {
  if (auto* shown = std::get_if<records::ProjectShown>(&reply)) {
    if (!shown->missing.empty()) {
      set_card(win, card::Folders{path, shown->manifest.label, std::move(shown->missing), {}}, cx);
      return;
    }
    start_open(win, path, shown->manifest.label, {}, cx);
    return;
  }
  if (auto* missing = std::get_if<core::MissingFolders>(&reply)) {
    // This reply carries no manifest, so the file name takes the place of the label.
    set_card(win, card::Folders{path, name, std::move(missing->dirs), {}}, cx);
    return;
  }
  show_failure(win, fmt::format("Could not read {}", name),
               std::get<core::ProjectFailed>(reply).text, cx);
}

// Asks for one folder at a time, the first in `missing`. dir is copied because the card may change
// while the dialog is open, and the answer is matched by that path, not by position.
void WindowProjects::prompt_member_folder(WorkspaceCx& cx) {
  if (!card_) return;
  auto* folders = std::get_if<card::Folders>(&*card_);
  if (!folders || folders->missing.empty()) return;
  std::string dir = folders->missing.front().dir;
  std::string button = core::path_file_name(dir);
  // "/old/a" gives "Use for a". A path whose last part is empty or "/" is shown whole, so the
  // button still names something.
  if (button.empty() || button == "/") button = dir;
  dialog_ =
      part_await(cx, reach_,
                 ui::choose_files(cx.app(), {.files_only = false,
                                             .multiple = false,
                                             .confirm_label = fmt::format("Use for {}", button)}),
                 [dir](ProjectWindow& back, std::optional<ui::ChosenFiles> chosen, WorkspaceCx& c) {
                   if (chosen && !chosen->empty() && !chosen->front().empty())
                     back.projects().apply_member_folder_choice(back, dir, chosen->front(), c);
                 });
}

// Collects a pair per answer and opens the file once `missing` is empty. With /old/a and /old/b
// missing, the answer for /old/a leaves one entry and the card stays; the answer for /old/b starts
// the open with both pairs. An answer that finds no Folders card is dropped.
void WindowProjects::apply_member_folder_choice(ProjectWindow& win, const std::string& dir,
                                                const std::string& chosen, WorkspaceCx& cx) {
  if (!card_) return;
  auto* folders = std::get_if<card::Folders>(&*card_);
  if (!folders) return;
  folders->chosen.emplace_back(dir, base::runes::sanitize(chosen));
  std::erase_if(folders->missing, [&](const records::MissingDir& m) { return m.dir == dir; });
  if (!folders->missing.empty()) {
    cx.notify();
    return;
  }
  // `folders` points into card_, so its contents must be moved out before the reset destroys them.
  card::Folders done = std::move(*folders);
  card_.reset();
  start_open(win, done.file, done.label, std::move(done.chosen), cx);
  cx.notify();
}

// The pairs are copied into the task and into its callback. The second copy reaches
// apply_open_answer, so folders already chosen are not lost if qv asks for more.
void WindowProjects::start_open(ProjectWindow& win, std::string file, std::string label,
                                core::FolderPairs pairs, WorkspaceCx& cx) {
  std::optional<core::QvProgram> support = projects_support(cx.app());
  if (!support) return;
  set_card(win,
           card::Busy{fmt::format("Opening \u201c{}\u201d", label),
                      "qv is making a window for each agent and resuming the "
                      "conversations that are on this machine. A big run can take a "
                      "minute."},
           cx);
  run_part_task(
      cx, reach_, [qv = *support, file, pairs] { return core::project_open_task(qv, file, pairs); },
      [file, label, pairs](ProjectWindow& back,
                           std::optional<core::ProjectReply<records::ProjectOpened>> reply,
                           WorkspaceCx& c) {
        core::ProjectReply<records::ProjectOpened> r =
            reply ? std::move(*reply)
                  : core::ProjectReply<records::ProjectOpened>(core::ProjectFailed{"qv stopped"});
        back.projects().apply_open_answer(back, file, label, pairs, std::move(r), c);
      });
}

// If qv still lacks folders, the pairs already sent go back into the card as `chosen`: the user is
// asked about the new ones alone, and the next open sends them all.
void WindowProjects::apply_open_answer(ProjectWindow& win, const std::string& file,
                                       const std::string& label, const core::FolderPairs& pairs,
                                       core::ProjectReply<records::ProjectOpened> reply,
                                       WorkspaceCx& cx) {
  if (auto* missing = std::get_if<core::MissingFolders>(&reply)) {
    set_card(win, card::Folders{file, label, std::move(missing->dirs), pairs}, cx);
    return;
  }
  if (auto* failed = std::get_if<core::ProjectFailed>(&reply)) {
    show_failure(win, fmt::format("Could not open \u201c{}\u201d", label), failed->text, cx);
    return;
  }
  auto& opened = std::get<records::ProjectOpened>(reply);
  // The session is picked while the members are still in place, as the next line moves the record
  // into the card. Setting the card last also makes its request for the focus the later one.
  win.show_opened_project(core::pick_project_session(opened.members), cx);
  set_card(win, card::Opened{std::move(opened)}, cx);
}

// Asks about archiving when the session is on this machine, qv has support, the session has a
// coordinator's run and that run is not in archived_runs_. Otherwise the session ends directly.
// During the lookup and the question it stays open.
void WindowProjects::on_close_request(ProjectWindow& win, const SavedTarget& target,
                                      const std::string& session, WorkspaceCx& cx) {
  std::optional<std::string> run;
  // is_local has to guard the lookup, which reads this machine's agents: a session of the same
  // name elsewhere could otherwise match a local run.
  if (is_local(target) && projects_support(cx.app())) run = local_coordinator_run(win, session);
  if (!run || archived_runs_.contains(*run)) {
    win.end_session(target, session, std::nullopt, cx);
    return;
  }
  run_part_task(
      cx, reach_, [id = *run] { return core::run_orch_history({id}, 1, core::app_qv_finder()); },
      [id = *run, session](ProjectWindow& back, std::optional<core::HistoryState> history,
                           WorkspaceCx& c) {
        back.projects().ask_archive_before_close(back, id, run_label_of(id, history),
                                                 CloseTarget{session}, c);
      });
}

// Without a live window there is nowhere to ask, so nothing is saved or closed.
void WindowProjects::ask_archive_before_close(ProjectWindow& win, std::string run,
                                              std::string label, CloseTarget close,
                                              WorkspaceCx& cx) {
  ui::Window* w = win.live_window(cx.app());
  if (!w) return;
  // The path is fixed before the question is put, because the question names it; the same value
  // then travels to save.
  std::string file = core::free_file_path(projects_folder(cx.app()), core::slugify(label, run));
  ArchiveQuestion q = archive_before_close_question(label, file);
  archive_question_ = part_await(
      cx, reach_, w->prompt(ui::PromptLevel::Warning, q.title, q.detail, q.answers),
      [run, label, file, close](ProjectWindow& back, std::optional<size_t> answer, WorkspaceCx& c) {
        back.projects().apply_archive_answer(back, answer, run, label, file, close, c);
      });
}

// A dismissed question holds no index, so it equals neither 0 nor 1 and, like Cancel at 2, leaves
// the session and the card as they are. Answer 1 shows Confirm with the close target in it, so the
// session ends after a path is chosen and the save has worked.
void WindowProjects::apply_archive_answer(ProjectWindow& win, std::optional<size_t> answer,
                                          const std::string& run, const std::string& label,
                                          const std::string& file, const CloseTarget& close,
                                          WorkspaceCx& cx) {
  if (answer == 0u) {
    save(win, run, label, file, true, false, close, cx);
  } else if (answer == 1u) {
    set_card(win, card::Confirm{run, label, close, true, false}, cx);
  }
}

}  // namespace desktop::workspace

namespace desktop::workspace {

// qv has just made sessions, so the session and agent lists are refreshed before a tab is opened.
// Without a session to show, the lists are still refreshed and the tabs stay as they are.
void Workspace::show_opened_project(std::optional<std::string> session, Cx& cx) {
  window_poll.refresh_local_sessions(*this, cx);
  agent_lists.refresh_local(*this, cx);
  if (session) tab_part.open_session(*this, LocalTarget{}, *session, cx);
}

}  // namespace desktop::workspace
