#include "desktop/workspace/tab_kind.h"

#include <fmt/format.h>

#include <vector>

namespace desktop::workspace {

namespace {

std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  bool absolute = !p.empty() && (p[0] == '/' || p[0] == '\\');
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find_first_of("/\\", i);
    if (j == std::string_view::npos) j = p.size();
    auto part = p.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = j + 1;
  }
  if (absolute) out.insert(out.begin(), "/");
  return out;
}

}  // namespace

bool same_folder(std::string_view a, std::string_view b) {
  return components(a) == components(b);
}

bool view_target_eq(const TabKind& a, const TabKind& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const auto& y = std::get<T>(b);
        if constexpr (std::is_same_v<T, kinds::Term>)
          return x.number == y.number;
        else if constexpr (std::is_same_v<T, kinds::Docs> || std::is_same_v<T, kinds::Metrics> ||
                           std::is_same_v<T, kinds::Ghosts>)
          return x.target == y.target;
        else if constexpr (std::is_same_v<T, kinds::Graph>)
          return x.target == y.target && x.session == y.session;
        else if constexpr (std::is_same_v<T, kinds::Diff>)
          return x.target == y.target && x.pane == y.pane;
        else if constexpr (std::is_same_v<T, kinds::Doc>)
          return x.target == y.target && x.scope == y.scope;
        else if constexpr (std::is_same_v<T, kinds::Changes>)
          return x.window == y.window && x.target == y.target && x.session == y.session;
        else if constexpr (std::is_same_v<T, kinds::Vault>)
          return same_folder(x.folder, y.folder);
        else
          return true;
      },
      a);
}

std::string tab_kind_debug(const TabKind& k) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, kinds::Term>)
          return fmt::format("Term({})", x.number);
        else if constexpr (std::is_same_v<T, kinds::Docs>)
          return fmt::format("Docs({})", fmt_tab_target(x.target));
        else if constexpr (std::is_same_v<T, kinds::Metrics>)
          return fmt::format("Metrics({})", fmt_tab_target(x.target));
        else if constexpr (std::is_same_v<T, kinds::Ghosts>)
          return fmt::format("Ghosts({})", fmt_tab_target(x.target));
        else if constexpr (std::is_same_v<T, kinds::Graph>)
          return fmt::format("Graph({}, {})", fmt_tab_target(x.target), debug_quoted(x.session));
        else if constexpr (std::is_same_v<T, kinds::Diff>)
          return fmt::format("Diff({}, {})", fmt_tab_target(x.target), debug_quoted(x.pane));
        else if constexpr (std::is_same_v<T, kinds::Changes>)
          return fmt::format("Changes({}, {}, {})", fmt_tab_target(x.target),
                             debug_quoted(x.session), x.window);
        else if constexpr (std::is_same_v<T, kinds::Settings>)
          return "Settings";
        else if constexpr (std::is_same_v<T, kinds::Shortcuts>)
          return "Shortcuts";
        else if constexpr (std::is_same_v<T, kinds::WhatsNew>)
          return "WhatsNew";
        else if constexpr (std::is_same_v<T, kinds::Vault>)
          return fmt::format("Vault({})", debug_quoted(x.folder));
        else
          return fmt::format("Doc({}, {})", fmt_tab_target(x.target), debug_quoted(x.scope));
      },
      k);
}

}  // namespace desktop::workspace
