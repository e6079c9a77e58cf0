// The window's part that owns its project files: the project card while a
// run is saved, archived or opened (and the focus that gives it the
// keyboard), the runs archived from this window (never asked about again
// here), and the dialog or question a flow waits on; and the flows that
// change them (projects.cpp), the card they draw (project_card.cpp). What
// the flows need of the window comes through `ProjectWindow`; the window's
// frame and key holders read this face.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/records/machine.h"
#include "desktop/sidebar/agent_map.h"
#include "desktop/ui/element.h"
#include "desktop/ui/focus.h"
#include "desktop/ui/task.h"
#include "desktop/workspace/known_machines.h"
#include "desktop/workspace/part_reach.h"
#include "desktop/workspace/projects.h"
#include "desktop/workspace/saved_panes.h"
#include "desktop/workspace/window_faces.h"

namespace desktop::ui {
class App;
class Window;
}  // namespace desktop::ui

namespace desktop::workspace {

class WindowProjects;
class WindowTabs;

class WindowProjects {
 public:
  explicit WindowProjects(PartReach<ProjectWindow> reach) : reach_(reach) {}

  const std::optional<ProjectCard>& card() const { return card_; }
  const ui::FocusHandle& focus() const { return focus_; }
  const std::set<std::string>& archived_runs() const { return archived_runs_; }

  // The card over the window, taking the keyboard; a failure on it.
  void set_card(ProjectWindow& win, ProjectCard card, WorkspaceCx& cx);
  void show_failure(ProjectWindow& win, std::string title, std::string body, WorkspaceCx& cx);
  // The card goes, but not while qv works.
  void dismiss(WorkspaceCx& cx);
  void toggle_include_conversations(bool on, WorkspaceCx& cx);
  void reveal_saved(WorkspaceCx& cx);
  // "enter" and "escape" while the card is up: true when the card took it.
  bool card_key(const std::string& key, WorkspaceCx& cx);
  // The card as the window draws it, while one is up.
  std::optional<ui::AnyElement> render_card(const ProjectWindow& win, WorkspaceCx& cx) const;

  // Saving: the focused pane's run offered (`archive`: archived after), the
  // path asked, the save and its answer.
  void offer_save(ProjectWindow& win, bool archive, WorkspaceCx& cx);
  void prompt_save_path(WorkspaceCx& cx);
  void apply_chosen_save_path(ProjectWindow& win, const std::string& path, WorkspaceCx& cx);
  void save(ProjectWindow& win, std::string run, std::string label, std::string file, bool archive,
            bool conversations, std::optional<CloseTarget> close_after, WorkspaceCx& cx);

  // Opening: the file asked, what qv reads in it, each missing folder
  // asked, the open and its answer.
  void open_prompt(WorkspaceCx& cx);
  void apply_file_choice(ProjectWindow& win, const std::string& path, WorkspaceCx& cx);
  void apply_show_answer(ProjectWindow& win, const std::string& path, const std::string& name,
                         core::ProjectReply<records::ProjectShown> reply, WorkspaceCx& cx);
  void prompt_member_folder(WorkspaceCx& cx);
  void apply_member_folder_choice(ProjectWindow& win, const std::string& dir,
                                  const std::string& chosen, WorkspaceCx& cx);
  void apply_open_answer(ProjectWindow& win, const std::string& file, const std::string& label,
                         const core::FolderPairs& pairs,
                         core::ProjectReply<records::ProjectOpened> reply, WorkspaceCx& cx);

  // Closing a session: a coordinator's session of this machine asks first
  // whether to archive its run (once per run in this window).
  void on_close_request(ProjectWindow& win, const SavedTarget& target, const std::string& session,
                        WorkspaceCx& cx);
  void apply_archive_answer(ProjectWindow& win, std::optional<size_t> answer,
                            const std::string& run, const std::string& label,
                            const std::string& file, const CloseTarget& close, WorkspaceCx& cx);
  // The run of this machine's coordinator in that session, if one is.
  std::optional<std::string> local_coordinator_run(const ProjectWindow& win,
                                                   const std::string& session) const;

 private:
  void apply_save_result(ProjectWindow& win, core::ProjectReply<records::ProjectSaved> reply,
                         const std::string& run, const std::string& label, bool archive,
                         const std::optional<CloseTarget>& close_after, WorkspaceCx& cx);
  void start_open(ProjectWindow& win, std::string file, std::string label, core::FolderPairs pairs,
                  WorkspaceCx& cx);
  void ask_archive_before_close(ProjectWindow& win, std::string run, std::string label,
                                CloseTarget close, WorkspaceCx& cx);

  PartReach<ProjectWindow> reach_;
  std::optional<ProjectCard> card_;
  ui::FocusHandle focus_;
  std::set<std::string> archived_runs_;
  ui::Task dialog_;
  ui::Task archive_question_;
};

}  // namespace desktop::workspace
