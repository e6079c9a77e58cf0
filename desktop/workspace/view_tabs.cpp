// The view tabs' part: a family's tab made through the table of the kinds,
// the tab that shows a key found (and brought forward, else made), and the
// active tab's content shown while the others' hide. The families' own
// openers and the routing of their events are in their files
// (graph_tabs.cpp, docs_tabs.cpp, vault_tabs.cpp, vault_web_tabs.cpp,
// changes_tabs.cpp, session_graphs.cpp, ci_board.cpp).
#include "desktop/workspace/view_tabs.h"

#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/view_tabs_host.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

std::optional<Tab> ViewTabs::make_view_tab(ViewTabsHost& host, const TabKind& key,
                                           const records::TabFacts& facts) {
  return std::visit(
      [&](const auto& k) -> std::optional<Tab> {
        using K = KindOfKey<std::decay_t<decltype(k)>>;
        if constexpr (MadeKind<K>) {
          auto made = K::make(k, facts, host);
          if (!made) return std::nullopt;
          Tab tab;
          tab.key = key;
          tab.content = std::move(made->content);
          tab.view_events = std::move(made->events);
          return tab;
        } else {
          return std::nullopt;
        }
      },
      key);
}

bool ViewTabs::add_view_tab(ViewTabsHost& host, const TabKind& key,
                            const records::TabFacts& facts) {
  auto tab = make_view_tab(host, key, facts);
  if (!tab) return false;
  host.add_tab(std::move(*tab));
  return true;
}

std::optional<size_t> ViewTabs::tab_of(const ViewTabsHost& host, const TabKind& kind,
                                       bool (*fits)(const Tab&)) {
  auto tabs = host.tabs();
  for (size_t i = 0; i < tabs.size(); ++i)
    if (view_target_eq(tabs[i].key, kind) && (!fits || fits(tabs[i]))) return i;
  return std::nullopt;
}

void ViewTabs::open_view_tab(ViewTabsHost& host, const TabKind& kind) {
  if (auto i = tab_of(host, kind)) return host.activate_tab(*i);
  add_view_tab(host, kind);
}

void ViewTabs::show_active_content(ViewTabsHost& host) {
  auto tabs = host.tabs();
  for (size_t i = 0; i < tabs.size(); ++i)
    if (tabs[i].content) tabs[i].content->set_shown(host.app(), host.active_tab() == i);
}

}  // namespace desktop::workspace
