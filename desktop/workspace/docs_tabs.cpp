// Documents tabs: one per machine, from the View menu, the saved tabs, and
// a Markdown file link clicked in a terminal of this machine.
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

std::optional<size_t> Workspace::open_docs(const SavedTarget& target, Cx& cx) {
  kinds::Docs key{target};
  for (size_t i = 0; i < tabs.size(); ++i)
    if (view_target_eq(tabs[i].key, key)) {
      activate_tab(i, cx);
      return i;
    }
  if (!add_view_tab(key, {}, cx)) return std::nullopt;
  save_tabs();
  return tabs.size() - 1;
}

}  // namespace desktop::workspace
