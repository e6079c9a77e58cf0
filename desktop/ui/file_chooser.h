// The system's file choice, answered once on the UI thread: the chosen
// paths, or none when it was cancelled. Tests answer it themselves.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/ui/task.h"

class QFileDialog;

namespace desktop::ui {

class App;

struct FileChoice {
  bool files_only = true;  // false: folders only, no files
  bool multiple = true;
  std::string confirm_label = "Open";
};

using ChosenFiles = std::vector<std::string>;

OneShot<ChosenFiles> choose_files(App& app, const FileChoice& choice);
// The system dialog a choice opens (deleted on close), not yet shown.
QFileDialog* file_choice_dialog(const FileChoice& choice);

// The system's save dialog: where it opens and the name it suggests. The
// chosen path, or none when it was cancelled.
struct SavePathChoice {
  std::string start_folder;  // empty: the system's choice
  std::string suggested_name;
};
OneShot<std::string> choose_save_path(App& app, const SavePathChoice& choice);

// While set, every choice is answered by `answer` instead of a dialog
// (none: cancelled). An empty function restores the dialog.
void answer_file_choices_with(std::function<std::optional<ChosenFiles>(const FileChoice&)> answer);
void answer_save_paths_with(
    std::function<std::optional<std::string>(const SavePathChoice&)> answer);

}  // namespace desktop::ui
