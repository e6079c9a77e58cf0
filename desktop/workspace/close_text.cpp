/*
 * Builds the wording shown before a pane, shell, window or session is closed. The running-program
 * functions walk a preview's windows and programs in stored order and join them through add_item;
 * the detail functions wrap that list in a sentence, or use a fixed one when the list is empty.
 * The prompt functions place finished text beside a title, level and answers, so the caller makes
 * the detail first and passes it in.
 */
#include "desktop/workspace/close_text.h"

#include <fmt/format.h>

#include "desktop/core/net/url.h"

namespace desktop::workspace {

namespace {
// The comma depends on out already holding text, so none leads the list: "sleep" then "vim" gives
// "sleep, vim".
void add_item(std::string& out, const std::string& item) {
  if (!out.empty()) out += ", ";
  out += item;
}
}  // namespace

std::string running_programs_text(const records::ClosePreview& preview) {
  std::string out;
  for (const auto& w : preview.windows)
    for (const auto& p : w.running)
      add_item(out, p.agent.empty() ? p.command : fmt::format("{} ({})", p.command, p.agent));
  return out;
}

std::string pane_running_text(const records::ClosePreview& preview, std::string_view pane) {
  std::string out;
  for (const auto& w : preview.windows)
    for (const auto& p : w.running)
      if (p.pane == pane)
        add_item(out, p.state.empty() ? p.command : fmt::format("{} ({})", p.command, p.state));
  return out;
}

std::string window_close_detail(const std::optional<records::ClosePreview>& preview) {
  // A missing preview and one with no programs both become an empty string here, so they share one
  // answer.
  std::string running = preview ? running_programs_text(*preview) : std::string();
  if (running.empty()) return "Its panes close with it.";
  return fmt::format("Still running: {}.", running);
}

std::string session_end_detail(const std::optional<records::ClosePreview>& preview,
                               const std::optional<std::string>& prefix) {
  std::string running = preview ? running_programs_text(*preview) : std::string();
  std::string detail = running.empty() ? std::string("Everything running in it stops.")
                                       : fmt::format("Still running: {}.", running);
  // Counts of 0 and 1 add nothing; 3 adds " It is open on 3 devices."
  if (preview && preview->clients > 1)
    detail += fmt::format(" It is open on {} devices.", preview->clients);
  if (prefix) detail = fmt::format("{} {}", *prefix, detail);
  return detail;
}

std::string session_delete_path(std::string_view session) {
  // The pair's value alone: "n=" and the encoded name.
  std::string pair = core::form_encode({{"n", std::string(session)}});
  // For "my work" the pair is "n=my+work", and dropping two characters leaves "my+work". The 2 is
  // the length of "n=", so it must change together with the key.
  return "/api/sessions/" + pair.substr(2);
}

PromptText close_pane_prompt(const std::string& running) {
  return {ui::PromptLevel::Warning,
          "Close this pane?",
          fmt::format("Still running in this window: {}", running),
          {"Close", "Cancel"}};
}

PromptText close_mux_pane_prompt(const std::string& detail) {
  return {ui::PromptLevel::Warning, "Close this pane?", detail, {"Close", "Cancel"}};
}

PromptText close_shell_prompt(const std::vector<std::string>& programs) {
  std::string list;
  for (const auto& p : programs) add_item(list, p);
  return {ui::PromptLevel::Warning,
          "Close this shell?",
          fmt::format("Still running in it: {}", list),
          {"Close", "Cancel"}};
}

PromptText close_window_prompt(const std::string& window_name, const std::string& detail) {
  return {ui::PromptLevel::Warning,
          fmt::format("Close window \u201c{}\u201d?", window_name),
          detail,
          {"Close", "Cancel"}};
}

// The one prompt here at Critical level; its first answer names the act instead of saying "Close".
PromptText end_session_prompt(const std::string& session, const std::string& detail) {
  return {ui::PromptLevel::Critical,
          fmt::format("End session \u201c{}\u201d?", session),
          detail,
          {"End session", "Cancel"}};
}

}  // namespace desktop::workspace
