// Documents tabs: one per machine, from the View menu, the saved tabs, and
// a Markdown file link clicked in a terminal of this machine.
#include "desktop/docs/tab.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/tab_title.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

std::optional<size_t> Workspace::open_docs(const SavedTarget& target, Cx& cx) {
  kinds::Docs key{target};
  for (size_t i = 0; i < tabs.size(); ++i)
    if (view_target_eq(tabs[i].key, key)) {
      activate_tab(i, cx);
      return i;
    }
  ui::Window* win = live_window(cx.app());
  if (!win || !options.connector_for) return std::nullopt;
  Tab tab;
  tab.key = key;
  tab.content = docs::DocsTab::make(*win, cx.app(), target_label(target, this_machine_name()),
                                    options.connector_for(target));
  tabs.push_back(std::move(tab));
  activate_tab(tabs.size() - 1, cx);
  save_tabs();
  return tabs.size() - 1;
}

}  // namespace desktop::workspace
