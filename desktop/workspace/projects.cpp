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
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

constexpr const char* kProjectLog = "quorvel_terminal::workspace::project";

Projects& project_state_of(ui::App& app) {
  if (!app.has_global<Projects>()) app.set_global(Projects{});
  return app.global<Projects>();
}

bool same_project_state(const Projects& p, const std::optional<core::QvProgram>& support,
                        const std::string& reason) {
  if (p.support.has_value() != support.has_value()) return false;
  return p.reason == reason;
}

}  // namespace

void init_projects(ui::App& app) {
  Projects& p = project_state_of(app);
  if (p.checking) return;
  p.checking = true;
  auto receiver = core::spawn_on_net_runtime([] { return core::check_project_support(); });
  std::weak_ptr<bool> alive = app.alive_token();
  ui::App* a = &app;
  std::move(receiver).deliver(
      app.foreground(), [a, alive](std::optional<base::Result<core::QvProgram>> v) {
        if (alive.expired()) return;
        a->update([&](ui::App& x) { store_project_support(x, std::move(v)); });
      });
}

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
  base::log::info(kProjectLog, "project files: {}", support ? std::string("qv has them") : reason);
  bool changed = !same_project_state(p, support, reason);
  p.support = std::move(support);
  p.reason = std::move(reason);
  if (!changed) return;
  if (p.on_change) p.on_change(app);
  for (ui::Window* w : app.windows()) w->invalidate();
}

std::optional<core::QvProgram> projects_support(ui::App& app) {
  if (!app.has_global<Projects>()) return std::nullopt;
  return app.global<Projects>().support;
}

std::optional<std::string> projects_unavailable_reason(ui::App& app) {
  if (!app.has_global<Projects>()) return std::string("Looking for qv\u2026");
  const Projects& p = app.global<Projects>();
  if (p.support) return std::nullopt;
  return p.reason;
}

void remember_project_folder(const std::string& file, ui::App& app) {
  std::optional<std::string> folder = core::project_folder_of(file);
  if (!folder) return;
  if (*folder == settings::settings(app).project_dir) return;
  settings::update_settings(app, [f = *folder](core::Settings& s) { s.project_dir = f; });
}

std::string projects_folder(ui::App& app) {
  return core::projects_folder(settings::settings(app).project_dir);
}

std::optional<std::string> account_machine_name(const std::vector<records::Machine>& machines,
                                                std::string_view word) {
  for (const auto& m : machines)
    if (m.slug == word || m.hostname == word) return m.name.empty() ? m.slug : m.name;
  return std::nullopt;
}

SaveOutcome project_save_outcome(const core::ProjectReply<records::ProjectSaved>& reply,
                                 const std::string& label, bool archive,
                                 const std::optional<CloseTarget>& close_after) {
  SaveOutcome out;
  std::string failure;
  if (auto* saved = std::get_if<records::ProjectSaved>(&reply)) {
    out.archived = saved->archived;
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
  if (std::holds_alternative<core::MissingFolders>(reply))
    failure = "qv asked for folders while saving";
  else
    failure = std::get<core::ProjectFailed>(reply).text;
  if (close_after && failure.find("is archived already") != std::string::npos) {
    out.kind = SaveOutcome::CloseSession;
    out.archived = true;
    out.text = fmt::format("\u201c{}\u201d was archived already.", label);
    return out;
  }
  out.kind = SaveOutcome::ShowFailed;
  if (close_after)
    out.title = fmt::format("\u201c{}\u201d was not archived, so the session stays open", label);
  else if (archive)
    out.title = fmt::format("Could not archive \u201c{}\u201d", label);
  else
    out.title = fmt::format("Could not save \u201c{}\u201d", label);
  out.text = std::move(failure);
  return out;
}

ArchiveQuestion archive_before_close_question(const std::string& label, const std::string& file) {
  return {fmt::format("Archive the run \u201c{}\u201d before closing?", label),
          fmt::format("Archive saves it to {} and retires the run; opening that file brings it "
                      "back. Save as Project\u2026 asks where, and whether to include the "
                      "agents' conversations. The session ends after either.",
                      core::home_relative_path(file)),
          {"Archive", "Save as Project\u2026", "Cancel"}};
}

// The window's flows.

namespace {

std::string run_label_of(const std::string& run, const std::optional<core::HistoryState>& history) {
  if (!history) return run;
  if (auto* loaded = std::get_if<core::HistoryLoaded>(&*history))
    return core::run_log_headline(run, loaded->objectives);
  return run;
}

}  // namespace

void Workspace::set_project_card(ProjectCard card, Cx& cx) {
  project_card = std::move(card);
  // The card's keys reach it only while it holds the keyboard.
  if (ui::Window* win = live_window(cx.app()); win && !project_focus.is_focused(*win))
    win->focus(project_focus);
  cx.notify();
}

void Workspace::show_project_failure(std::string title, std::string body, Cx& cx) {
  set_project_card(card::Failed{std::move(title), std::move(body)}, cx);
}

void Workspace::dismiss_project_card(Cx& cx) {
  if (!project_card || std::holds_alternative<card::Busy>(*project_card)) return;
  project_card.reset();
  cx.notify();
}

void Workspace::toggle_include_conversations(bool on, Cx& cx) {
  if (project_card)
    if (auto* c = std::get_if<card::Confirm>(&*project_card)) c->include_conversations = on;
  cx.notify();
}

void Workspace::reveal_saved_project(Cx& cx) {
  if (!project_card) return;
  if (auto* s = std::get_if<card::Saved>(&*project_card))
    ui::reveal_in_file_manager(cx.app(), s->saved.file);
}

bool Workspace::project_card_key(const std::string& key, Cx& cx) {
  if (!project_card || (key != "enter" && key != "escape")) return false;
  bool busy = std::holds_alternative<card::Busy>(*project_card);
  if (key == "escape") {
    if (!busy) dismiss_project_card(cx);
    return true;
  }
  if (std::holds_alternative<card::Confirm>(*project_card))
    prompt_project_save_path(cx);
  else if (std::holds_alternative<card::Folders>(*project_card))
    prompt_member_folder(cx);
  else if (!busy)
    dismiss_project_card(cx);
  return true;
}

std::optional<std::string> Workspace::local_coordinator_run(const std::string& session) const {
  const auto* agents = agent_map.agents_of(sidebar::MachineTarget::this_machine());
  if (!agents) return std::nullopt;
  return coordinator_run_for_pane(*agents, session);
}

void Workspace::offer_project_save(bool archive, Cx& cx) {
  std::optional<std::string> run = run_of_focused_pane();
  if (!run) return;
  run_net_task(
      cx, [id = *run] { return core::run_orch_history({id}, 1, core::app_qv_finder()); },
      [id = *run, archive](Workspace& w, std::optional<core::HistoryState> history, Cx& c) {
        w.set_project_card(
            card::Confirm{id, run_label_of(id, history), std::nullopt, archive, false}, c);
      });
}

void Workspace::prompt_project_save_path(Cx& cx) {
  if (!project_card) return;
  auto* confirm = std::get_if<card::Confirm>(&*project_card);
  if (!confirm) return;
  ui::SavePathChoice choice{projects_folder(cx.app()), core::slugify(confirm->label, confirm->run)};
  project_dialog = cx.await(ui::choose_save_path(cx.app(), choice),
                            [](Workspace& w, std::optional<std::string> path, Cx& c) {
                              // A cancelled dialog leaves the card as it is.
                              if (path && !path->empty()) w.apply_chosen_save_path(*path, c);
                            });
}

void Workspace::apply_chosen_save_path(const std::string& path, Cx& cx) {
  std::optional<ProjectCard> card = std::move(project_card);
  project_card.reset();
  if (card)
    if (auto* c = std::get_if<card::Confirm>(&*card)) {
      save_project(c->run, c->label, path, c->archive, c->include_conversations, c->close_after,
                   cx);
      return;
    }
  cx.notify();
}

void Workspace::save_project(std::string run, std::string label, std::string file, bool archive,
                             bool conversations, std::optional<CloseTarget> close_after, Cx& cx) {
  std::optional<core::QvProgram> support = projects_support(cx.app());
  if (!support) {
    show_project_failure("Project files are not available",
                         projects_unavailable_reason(cx.app()).value_or(""), cx);
    return;
  }
  remember_project_folder(file, cx.app());
  std::string title = archive ? fmt::format("Archiving \u201c{}\u201d", label)
                              : fmt::format("Saving \u201c{}\u201d", label);
  std::string body = conversations ? "qv is packing the agents' conversations too. A day's run is "
                                     "hundreds of MB and can take a few minutes."
                                   : "qv is writing the file.";
  set_project_card(card::Busy{std::move(title), std::move(body)}, cx);
  run_net_task(
      cx,
      [qv = *support, run, file, archive, conversations] {
        return core::project_save_task(qv, run, file, archive, conversations);
      },
      [run, label, archive, close_after](
          Workspace& w, std::optional<core::ProjectReply<records::ProjectSaved>> reply, Cx& c) {
        core::ProjectReply<records::ProjectSaved> r =
            reply ? std::move(*reply)
                  : core::ProjectReply<records::ProjectSaved>(
                        core::ProjectFailed{"the save stopped"});
        w.apply_project_save_result(std::move(r), run, label, archive, close_after, c);
      });
}

void Workspace::apply_project_save_result(core::ProjectReply<records::ProjectSaved> reply,
                                          const std::string& run, const std::string& label,
                                          bool archive,
                                          const std::optional<CloseTarget>& close_after, Cx& cx) {
  SaveOutcome outcome = project_save_outcome(reply, label, archive, close_after);
  if (outcome.archived) archived_runs.insert(run);
  switch (outcome.kind) {
    case SaveOutcome::ShowSaved:
      set_project_card(card::Saved{std::get<records::ProjectSaved>(std::move(reply))}, cx);
      return;
    case SaveOutcome::ShowFailed:
      show_project_failure(std::move(outcome.title), std::move(outcome.text), cx);
      return;
    case SaveOutcome::CloseSession:
      project_card.reset();
      cx.notify();
      end_session(LocalTarget{}, close_after->session, std::move(outcome.text), cx);
      return;
  }
}

void Workspace::open_project_prompt(Cx& cx) {
  project_dialog = cx.await(
      ui::choose_files(cx.app(), {.files_only = true, .multiple = false, .confirm_label = "Open"}),
      [](Workspace& w, std::optional<ui::ChosenFiles> files, Cx& c) {
        if (files && !files->empty()) w.apply_project_file_choice(files->front(), c);
      });
}

void Workspace::apply_project_file_choice(const std::string& path, Cx& cx) {
  std::string name = core::path_file_name(path);
  if (!core::is_project_file(path)) {
    show_project_failure("Not a project file",
                         fmt::format("{} is not a .{} file.", name, "quorvel"), cx);
    return;
  }
  std::optional<core::QvProgram> support = projects_support(cx.app());
  if (!support) {
    show_project_failure("Project files are not available",
                         projects_unavailable_reason(cx.app()).value_or(""), cx);
    return;
  }
  remember_project_folder(path, cx.app());
  set_project_card(card::Busy{fmt::format("Reading {}", name), "qv is looking at what is in it."},
                   cx);
  run_net_task(
      cx, [qv = *support, path] { return core::project_show_task(qv, path); },
      [path, name](Workspace& w, std::optional<core::ProjectReply<records::ProjectShown>> reply,
                   Cx& c) {
        core::ProjectReply<records::ProjectShown> r =
            reply ? std::move(*reply)
                  : core::ProjectReply<records::ProjectShown>(core::ProjectFailed{"qv stopped"});
        w.apply_project_show_answer(path, name, std::move(r), c);
      });
}

void Workspace::apply_project_show_answer(const std::string& path, const std::string& name,
                                          core::ProjectReply<records::ProjectShown> reply, Cx& cx) {
  if (auto* shown = std::get_if<records::ProjectShown>(&reply)) {
    if (!shown->missing.empty()) {
      set_project_card(card::Folders{path, shown->manifest.label, std::move(shown->missing), {}},
                       cx);
      return;
    }
    start_project_open(path, shown->manifest.label, {}, cx);
    return;
  }
  if (auto* missing = std::get_if<core::MissingFolders>(&reply)) {
    set_project_card(card::Folders{path, name, std::move(missing->dirs), {}}, cx);
    return;
  }
  show_project_failure(fmt::format("Could not read {}", name),
                       std::get<core::ProjectFailed>(reply).text, cx);
}

void Workspace::prompt_member_folder(Cx& cx) {
  if (!project_card) return;
  auto* folders = std::get_if<card::Folders>(&*project_card);
  if (!folders || folders->missing.empty()) return;
  std::string dir = folders->missing.front().dir;
  std::string button = core::path_file_name(dir);
  if (button.empty() || button == "/") button = dir;
  project_dialog =
      cx.await(ui::choose_files(cx.app(), {.files_only = false,
                                           .multiple = false,
                                           .confirm_label = fmt::format("Use for {}", button)}),
               [dir](Workspace& w, std::optional<ui::ChosenFiles> chosen, Cx& c) {
                 if (chosen && !chosen->empty() && !chosen->front().empty())
                   w.apply_member_folder_choice(dir, chosen->front(), c);
               });
}

void Workspace::apply_member_folder_choice(const std::string& dir, const std::string& chosen,
                                           Cx& cx) {
  if (!project_card) return;
  auto* folders = std::get_if<card::Folders>(&*project_card);
  if (!folders) return;
  folders->chosen.emplace_back(dir, base::runes::sanitize(chosen));
  std::erase_if(folders->missing, [&](const records::MissingDir& m) { return m.dir == dir; });
  if (!folders->missing.empty()) {
    cx.notify();
    return;
  }
  card::Folders done = std::move(*folders);
  project_card.reset();
  start_project_open(done.file, done.label, std::move(done.chosen), cx);
  cx.notify();
}

void Workspace::start_project_open(std::string file, std::string label, core::FolderPairs pairs,
                                   Cx& cx) {
  std::optional<core::QvProgram> support = projects_support(cx.app());
  if (!support) return;
  set_project_card(card::Busy{fmt::format("Opening \u201c{}\u201d", label),
                              "qv is making a window for each agent and resuming the "
                              "conversations that are on this machine. A big run can take a "
                              "minute."},
                   cx);
  run_net_task(
      cx, [qv = *support, file, pairs] { return core::project_open_task(qv, file, pairs); },
      [file, label, pairs](Workspace& w,
                           std::optional<core::ProjectReply<records::ProjectOpened>> reply, Cx& c) {
        core::ProjectReply<records::ProjectOpened> r =
            reply ? std::move(*reply)
                  : core::ProjectReply<records::ProjectOpened>(core::ProjectFailed{"qv stopped"});
        w.apply_project_open_answer(file, label, pairs, std::move(r), c);
      });
}

void Workspace::apply_project_open_answer(const std::string& file, const std::string& label,
                                          const core::FolderPairs& pairs,
                                          core::ProjectReply<records::ProjectOpened> reply,
                                          Cx& cx) {
  if (auto* missing = std::get_if<core::MissingFolders>(&reply)) {
    set_project_card(card::Folders{file, label, std::move(missing->dirs), pairs}, cx);
    return;
  }
  if (auto* failed = std::get_if<core::ProjectFailed>(&reply)) {
    show_project_failure(fmt::format("Could not open \u201c{}\u201d", label), failed->text, cx);
    return;
  }
  auto& opened = std::get<records::ProjectOpened>(reply);
  refresh_local_sessions(cx);
  refresh_local_agents(cx);
  if (auto session = core::pick_project_session(opened.members))
    open_session(LocalTarget{}, *session, cx);
  set_project_card(card::Opened{std::move(opened)}, cx);
}

void Workspace::on_close_request(const SavedTarget& target, const std::string& session, Cx& cx) {
  std::optional<std::string> run;
  if (is_local(target) && projects_support(cx.app())) run = local_coordinator_run(session);
  if (!run || archived_runs.contains(*run)) {
    end_session(target, session, std::nullopt, cx);
    return;
  }
  run_net_task(
      cx, [id = *run] { return core::run_orch_history({id}, 1, core::app_qv_finder()); },
      [id = *run, session](Workspace& w, std::optional<core::HistoryState> history, Cx& c) {
        w.ask_archive_before_close(id, run_label_of(id, history), CloseTarget{session}, c);
      });
}

void Workspace::ask_archive_before_close(std::string run, std::string label, CloseTarget close,
                                         Cx& cx) {
  ui::Window* win = live_window(cx.app());
  if (!win) return;
  std::string file = core::free_file_path(projects_folder(cx.app()), core::slugify(label, run));
  ArchiveQuestion q = archive_before_close_question(label, file);
  archive_question =
      cx.await(win->prompt(ui::PromptLevel::Warning, q.title, q.detail, q.answers),
               [run, label, file, close](Workspace& w, std::optional<size_t> answer, Cx& c) {
                 w.apply_archive_answer(answer, run, label, file, close, c);
               });
}

void Workspace::apply_archive_answer(std::optional<size_t> answer, const std::string& run,
                                     const std::string& label, const std::string& file,
                                     const CloseTarget& close, Cx& cx) {
  if (answer == 0u) {
    save_project(run, label, file, true, false, close, cx);
  } else if (answer == 1u) {
    set_project_card(card::Confirm{run, label, close, true, false}, cx);
  }
}

}  // namespace desktop::workspace
