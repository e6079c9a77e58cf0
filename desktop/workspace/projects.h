// Project files in a window: the application's record of whether the
// local qv can do them (`Projects`), the project card a window shows while
// a run is saved, archived or opened (`ProjectCard`), and the rules its
// flows share. The flows themselves are Workspace operations
// (projects.cpp); the card is drawn by project_card.cpp.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/core/local/projects.h"
#include "desktop/core/views/project_summary.h"
#include "desktop/records/agents.h"
#include "desktop/records/machine.h"
#include "desktop/records/project.h"
#include "desktop/ui/app.h"
#include "desktop/workspace/saved_tabs.h"

namespace desktop::workspace {

// One per application (a global): whether project files work here.
struct Projects {
  std::string reason = "Looking for qv\u2026";  // empty while they work
  std::optional<core::QvProgram> support;
  bool checking = false;
  // Run when the state changed (the program rebuilds its menus there).
  std::function<void(ui::App&)> on_change;
};

// Makes sure Projects exists and starts a check unless one runs.
void init_projects(ui::App& app);
// The check's answer (none: it ended without one).
void store_project_support(ui::App& app, std::optional<base::Result<core::QvProgram>> answer);
std::optional<core::QvProgram> projects_support(ui::App& app);
// None while project files work; else why not.
std::optional<std::string> projects_unavailable_reason(ui::App& app);
// The chosen file's folder becomes the projectDir setting.
void remember_project_folder(const std::string& file, ui::App& app);
// The default folder of project files.
std::string projects_folder(ui::App& app);

// The account's name of a machine by its slug or host name (its slug when
// the name is empty); none when no machine matches.
std::optional<std::string> account_machine_name(const std::vector<records::Machine>& machines,
                                                std::string_view word);

// A session of this machine that closes once its run is archived.
struct CloseTarget {
  std::string session;
  friend bool operator==(const CloseTarget&, const CloseTarget&) = default;
};

namespace card {
struct Confirm {
  std::string run;
  std::string label;
  std::optional<CloseTarget> close_after;
  bool archive = false;
  bool include_conversations = false;
};
struct Folders {
  std::string file;
  std::string label;
  std::vector<records::MissingDir> missing;
  core::FolderPairs chosen;
};
struct Busy {
  std::string title;
  std::string body;
};
struct Saved {
  records::ProjectSaved saved;
};
struct Opened {
  records::ProjectOpened opened;
};
struct Failed {
  std::string title;
  std::string body;
};
}  // namespace card

using ProjectCard =
    std::variant<card::Confirm, card::Folders, card::Busy, card::Saved, card::Opened, card::Failed>;

// What a save's answer does to the window.
struct SaveOutcome {
  enum Kind { ShowSaved, ShowFailed, CloseSession } kind = ShowFailed;
  bool archived = false;  // the run joins the window's archived runs
  std::string title;      // ShowFailed
  std::string text;       // ShowFailed: the body; CloseSession: the close question's lead
};
SaveOutcome project_save_outcome(const core::ProjectReply<records::ProjectSaved>& reply,
                                 const std::string& label, bool archive,
                                 const std::optional<CloseTarget>& close_after);

// The archive question before a coordinator's session closes.
struct ArchiveQuestion {
  std::string title;
  std::string detail;
  std::vector<std::string> answers;
};
ArchiveQuestion archive_before_close_question(const std::string& label, const std::string& file);

}  // namespace desktop::workspace
