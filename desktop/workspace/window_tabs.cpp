// The tabs and panes added, the flashing pane, and the tabs made again
// from their saved forms.
#include "desktop/workspace/window_tabs.h"

#include <algorithm>

#include "desktop/workspace/pane_layout_save.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

WindowTabs::WindowTabs(PartReach<TabsWindow> reach) : reach_(reach) {}
WindowTabs::~WindowTabs() = default;
WindowTabs::WindowTabs(WindowTabs&&) noexcept = default;
WindowTabs& WindowTabs::operator=(WindowTabs&&) noexcept = default;

void WindowTabs::flash(uint32_t pane, ui::Task timer) {
  flash_ = pane;
  flash_timer_ = std::move(timer);
}

bool WindowTabs::end_flash(uint32_t pane) {
  if (flash_ != pane) return false;
  flash_.reset();
  return true;
}

size_t WindowTabs::add_pane_tab(TermPane pane) {
  Tab tab;
  tab.key = kinds::Term{term_counter_++};
  tab.layout = PaneTree::leaf(pane.id);
  tab.focused = pane.id;
  tab.panes.push_back(std::move(pane));
  return add_view_tab(std::move(tab));
}

size_t WindowTabs::add_view_tab(Tab tab) {
  tabs_.push_back(std::move(tab));
  return tabs_.size() - 1;
}

std::optional<SavedTab> WindowTabs::take_closed() {
  if (closed_.empty()) return std::nullopt;
  SavedTab last = std::move(closed_.back());
  closed_.pop_back();
  return last;
}

void WindowTabs::open_saved(TabsWindow& win, SavedTabs saved, WorkspaceCx& cx) {
  size_t n = tabs_.size();
  // The saved active record's own tab: records skipped on the way make no
  // tab, so its place among the new tabs is not its place in the list.
  std::optional<size_t> active_tab;
  for (size_t record = 0; record < saved.tabs.size(); ++record) {
    size_t before = tabs_.size();
    open_saved_tab(win, saved.tabs[record], cx);
    if (saved.active == record && tabs_.size() > before) active_tab = before;
  }
  if (active_tab)
    activate(win, *active_tab, cx);
  else if (tabs_.size() > n)
    activate(win, n, cx);
}

// One record into a tab at the end, or nothing for a record this window
// cannot show or already shows.
void WindowTabs::open_saved_tab(TabsWindow& win, const SavedTab& st, WorkspaceCx& cx) {
  bool view = std::visit(
      [&](const auto& saved) {
        using K = KindOfSaved<std::decay_t<decltype(saved)>>;
        if constexpr (std::is_same_v<K, TermKind>) {
          return false;
        } else {
          TabKind key = K::key_of(saved);
          if (std::any_of(tabs_.begin(), tabs_.end(),
                          [&](const Tab& t) { return view_target_eq(t.key, key); }))
            return true;
          TabFacts facts;
          if constexpr (requires { K::facts_of(saved); }) facts = K::facts_of(saved);
          std::optional<Tab> tab;
          win.in_view_tabs(
              [&](ViewTabs& v, ViewTabsHost& h) { tab = v.make_view_tab(h, key, facts); }, cx);
          if (tab) tabs_.push_back(std::move(*tab));
          return true;
        }
      },
      st);
  if (view) return;
  const auto& term = std::get<SavedTermTab>(st);
  Tab tab;
  tab.key = kinds::Term{term_counter_++};
  tab.layout = PaneTree::leaf(0);
  tabs_.push_back(std::move(tab));
  size_t index = tabs_.size() - 1;
  std::optional<uint32_t> focused;
  // Each pane joins its tab as it is made, so that the next pane on the
  // same session takes another client name.
  PaneTree layout = restore_pane_layout(
      term.root,
      [&](const SavedLeaf& leaf) {
        TermPane pane = win.new_session_pane(leaf.target, leaf.session, cx, leaf.identity);
        tabs_[index].panes.push_back(std::move(pane));
        return tabs_[index].panes.back().id;
      },
      focused);
  Tab& t = tabs_[index];
  t.layout = std::move(layout);
  bool known = focused && std::any_of(t.panes.begin(), t.panes.end(),
                                      [&](const TermPane& p) { return p.id == *focused; });
  t.focused = known ? *focused : (t.panes.empty() ? 0 : t.panes.front().id);
}

}  // namespace desktop::workspace
