// The texts of the window's close questions: what a close preview says
// still runs, the prompts' titles, details and answers, and the share path
// that ends a session. No window here; each has its table of cases.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/records/close_preview.h"
#include "desktop/ui/window.h"

namespace desktop::workspace {

// "claude (claude), npm": every running program of the preview, in order,
// with its agent when it has one.
std::string running_programs_text(const records::ClosePreview& preview);
// The programs of one multiplexer pane ("%3"), with their states:
// "sleep (working), vim".
std::string pane_running_text(const records::ClosePreview& preview, std::string_view pane);
// "Still running: {}." or, when nothing runs (or no preview came),
// "Its panes close with it.".
std::string window_close_detail(const std::optional<records::ClosePreview>& preview);
// "Everything running in it stops." or "Still running: {}.", then the
// devices it is open on when more than one, after `prefix` when given.
std::string session_end_detail(const std::optional<records::ClosePreview>& preview,
                               const std::optional<std::string>& prefix);
// "/api/sessions/<name>", the name form-encoded ("my work": my+work).
std::string session_delete_path(std::string_view session);

struct PromptText {
  ui::PromptLevel level = ui::PromptLevel::Warning;
  std::string title;
  std::string detail;
  std::vector<std::string> answers;
};
// A share pane's window runs `running` (not empty).
PromptText close_pane_prompt(const std::string& running);
// A multiplexer pane of a terminal view: `detail` is made by the caller.
PromptText close_mux_pane_prompt(const std::string& detail);
// A local shell runs these programs.
PromptText close_shell_prompt(const std::vector<std::string>& programs);
PromptText close_window_prompt(const std::string& window_name, const std::string& detail);
PromptText end_session_prompt(const std::string& session, const std::string& detail);

}  // namespace desktop::workspace
