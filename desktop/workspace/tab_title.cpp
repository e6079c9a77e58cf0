/*
 * Builds tab titles as plain strings from values passed in, keeping no state. Terminal titles are
 * formatted here, with local_shell_label choosing the text that local_shell_title wraps; view
 * titles are handed on to the traits of the tab's kind.
 */
#include "desktop/workspace/tab_title.h"

#include <fmt/format.h>

#include "base/utf8_text.h"

namespace desktop::workspace {

std::string share_pane_title(std::string_view machine, std::string_view session, size_t panes) {
  std::string out = fmt::format("{}{}{}", machine, records::kTitleArrow, session);
  // The test also keeps panes - 1 from wrapping when panes is 0.
  if (panes > 1) out += fmt::format(" +{}", panes - 1);
  return out;
}

std::string local_shell_label(std::string_view terminal_title, const char* shell_env) {
  if (!terminal_title.empty()) return std::string(terminal_title);
  if (shell_env) {
    std::string_view shell(shell_env);
    auto slash = shell.rfind('/');
    std::string_view last = slash == std::string_view::npos ? shell : shell.substr(slash + 1);
    // "/bin/zsh" gives "zsh"; a path ending in a slash, or bytes that are not UTF-8, fall through
    // to "shell".
    if (!last.empty() && base::utf8_is_valid(last)) return std::string(last);
  }
  return "shell";
}

std::string local_shell_title(std::string_view label, size_t panes) {
  std::string out = fmt::format(">_ {}", label);
  if (panes > 1) out += fmt::format(" +{}", panes - 1);
  return out;
}

std::string view_tab_title(const TabKind& kind, std::string_view me,
                           std::optional<int64_t> graph_window, std::string_view diff_label) {
  TabFacts facts{me, graph_window, diff_label};
  return std::visit(
      [&](const auto& k) -> std::string {
        using T = std::decay_t<decltype(k)>;
        // Resolved at compile time, so a kind without a title function fails to build.
        return KindOfKey<T>::title(k, facts);
      },
      kind);
}

}  // namespace desktop::workspace
