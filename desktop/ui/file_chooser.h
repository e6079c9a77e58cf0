// The system's file choice, answered once on the UI thread: the chosen
// paths, or none when it was cancelled. Tests answer it themselves.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/ui/task.h"

namespace desktop::ui {

class App;

struct FileChoice {
  bool files_only = true;  // no folders
  bool multiple = true;
  std::string confirm_label = "Open";
};

using ChosenFiles = std::vector<std::string>;

OneShot<ChosenFiles> choose_files(App& app, const FileChoice& choice);

// While set, every choice is answered by `answer` instead of a dialog
// (none: cancelled). An empty function restores the dialog.
void answer_file_choices_with(std::function<std::optional<ChosenFiles>(const FileChoice&)> answer);

}  // namespace desktop::ui
