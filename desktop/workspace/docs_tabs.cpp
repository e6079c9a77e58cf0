// Documents tabs: one per machine, from the View menu, the saved tabs, and
// a Markdown file link clicked in a terminal of this machine.
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/view_tabs_host.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

std::optional<size_t> ViewTabs::open_docs(ViewTabsHost& host, const SavedTarget& target) {
  kinds::Docs key{target};
  if (auto i = tab_of(host, key)) {
    host.activate_tab(*i);
    return i;
  }
  if (!add_view_tab(host, key)) return std::nullopt;
  host.save_tabs();
  return host.tabs().size() - 1;
}

}  // namespace desktop::workspace
