// What a tab shows: a terminal tab (numbered by the window) or one of the
// views. Equal kinds show the same thing, so a window opens one tab per
// kind; the debug text keys the tab strip's measured widths.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "desktop/workspace/saved_tabs.h"

namespace desktop::workspace {

namespace kinds {
struct Term {
  uint64_t number = 0;
};
struct Docs {
  SavedTarget target;
};
struct Metrics {
  SavedTarget target;
};
struct Ghosts {
  SavedTarget target;
};
struct Graph {
  SavedTarget target;
  std::string session;
};
struct Diff {
  SavedTarget target;
  std::string pane;
};
struct Changes {
  SavedTarget target;
  std::string session;
  uint64_t window = 0;
};
struct Settings {};
struct Shortcuts {};
struct WhatsNew {};
struct Vault {
  std::string folder;  // empty: this machine's own vault
};
struct Doc {
  SavedTarget target;
  std::string scope;
};
}  // namespace kinds

using TabKind = std::variant<kinds::Term, kinds::Docs, kinds::Metrics, kinds::Ghosts, kinds::Graph,
                             kinds::Diff, kinds::Changes, kinds::Settings, kinds::Shortcuts,
                             kinds::WhatsNew, kinds::Vault, kinds::Doc>;

bool view_target_eq(const TabKind& a, const TabKind& b);
// "Term(3)", "Changes(Local, \"main\", 2)", "Settings".
std::string tab_kind_debug(const TabKind& k);
// Two folder paths compared component by component ("/a//b/" is "/a/b").
bool same_folder(std::string_view a, std::string_view b);

}  // namespace desktop::workspace
