#include "desktop/workspace/tab_title.h"

#include <fmt/format.h>

#include "base/utf8_text.h"

namespace desktop::workspace {

namespace {
constexpr std::string_view kDot = " \u00b7 ";
constexpr std::string_view kArrow = " \u203a ";
}  // namespace

std::string target_label(const SavedTarget& t, std::string_view this_machine) {
  if (is_local(t)) return std::string(this_machine);
  return std::get<RemoteTarget>(t).name;
}

std::string share_pane_title(std::string_view machine, std::string_view session, size_t panes) {
  std::string out = fmt::format("{}{}{}", machine, kArrow, session);
  if (panes > 1) out += fmt::format(" +{}", panes - 1);
  return out;
}

std::string local_shell_label(std::string_view terminal_title, const char* shell_env) {
  if (!terminal_title.empty()) return std::string(terminal_title);
  if (shell_env) {
    std::string_view shell(shell_env);
    auto slash = shell.rfind('/');
    std::string_view last = slash == std::string_view::npos ? shell : shell.substr(slash + 1);
    if (!last.empty() && base::utf8_is_valid(last)) return std::string(last);
  }
  return "shell";
}

std::string local_shell_title(std::string_view label, size_t panes) {
  std::string out = fmt::format(">_ {}", label);
  if (panes > 1) out += fmt::format(" +{}", panes - 1);
  return out;
}

std::string vault_folder_label(std::string_view folder) {
  std::string_view f = folder;
  while (f.size() > 1 && (f.back() == '/' || f.back() == '\\')) f.remove_suffix(1);
  auto cut = f.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? f : f.substr(cut + 1);
  if (last.empty() || last == "." || last == "..") return std::string(folder);
  return std::string(last);
}

std::string view_tab_title(const TabKind& kind, std::string_view me,
                           std::optional<int64_t> graph_window, std::string_view diff_label) {
  return std::visit(
      [&](const auto& k) -> std::string {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, kinds::Term>) {
          return "";
        } else if constexpr (std::is_same_v<T, kinds::Docs>) {
          return fmt::format("Documents{}{}", kDot, target_label(k.target, me));
        } else if constexpr (std::is_same_v<T, kinds::Metrics>) {
          return fmt::format("Metrics{}{}", kDot, target_label(k.target, me));
        } else if constexpr (std::is_same_v<T, kinds::Ghosts>) {
          return fmt::format("Ghost shells{}{}", kDot, target_label(k.target, me));
        } else if constexpr (std::is_same_v<T, kinds::Graph>) {
          std::string out = fmt::format("Agents{}{}", kDot, target_label(k.target, me));
          if (k.session.empty()) return out;
          out += fmt::format("{}{}", kArrow, k.session);
          if (graph_window) out += fmt::format("{}{}", kArrow, *graph_window);
          return out;
        } else if constexpr (std::is_same_v<T, kinds::Diff>) {
          std::string_view label = diff_label.empty() ? std::string_view(k.pane) : diff_label;
          return fmt::format("Changes{}{}{}{}", kDot, target_label(k.target, me), kArrow, label);
        } else if constexpr (std::is_same_v<T, kinds::Changes>) {
          return fmt::format("Changes{}{}{}{}", kDot, target_label(k.target, me), kArrow,
                             k.session);
        } else if constexpr (std::is_same_v<T, kinds::Settings>) {
          return "Settings";
        } else if constexpr (std::is_same_v<T, kinds::Shortcuts>) {
          return "Shortcuts";
        } else if constexpr (std::is_same_v<T, kinds::WhatsNew>) {
          return "What's New";
        } else if constexpr (std::is_same_v<T, kinds::Vault>) {
          return fmt::format("Vault{}{}", kDot, vault_folder_label(k.folder));
        } else {
          // Every piece of the scope, empty ones included.
          std::string out = fmt::format("Doc{}{}", kDot, target_label(k.target, me));
          size_t i = 0;
          while (true) {
            size_t j = k.scope.find('/', i);
            out += kArrow;
            out += k.scope.substr(i, j == std::string::npos ? std::string::npos : j - i);
            if (j == std::string::npos) break;
            i = j + 1;
          }
          return out;
        }
      },
      kind);
}

}  // namespace desktop::workspace
