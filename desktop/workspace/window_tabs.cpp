// The tabs' record: lookups of tabs and panes, the tabs and panes added, and
// the saved forms of the tabs and the tabs made again from them.
#include "desktop/workspace/window_tabs.h"

#include <algorithm>

#include "desktop/graph/tab.h"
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

Tab* WindowTabs::active_tab() {
  return active_ && *active_ < tabs_.size() ? &tabs_[*active_] : nullptr;
}

const Tab* WindowTabs::active_tab() const {
  return const_cast<WindowTabs*>(this)->active_tab();
}

Tab* WindowTabs::active_term_tab() {
  Tab* t = active_tab();
  return t && std::holds_alternative<kinds::Term>(*t->key) ? t : nullptr;
}

const Tab* WindowTabs::active_term_tab() const {
  return const_cast<WindowTabs*>(this)->active_term_tab();
}

TermPane* WindowTabs::focused_pane() {
  Tab* t = active_term_tab();
  if (!t || t->panes.empty()) return nullptr;
  for (auto& p : t->panes)
    if (p.id == t->focused) return &p;
  return &t->panes.front();
}

const TermPane* WindowTabs::focused_pane() const {
  return const_cast<WindowTabs*>(this)->focused_pane();
}

std::optional<std::pair<SavedTarget, std::string>> WindowTabs::focused_target() const {
  const TermPane* p = focused_pane();
  if (!p || p->local_shell) return std::nullopt;
  return std::make_pair(p->target, p->session);
}

TermPane* WindowTabs::pane(uint32_t id) {
  for (auto& t : tabs_)
    for (auto& p : t.panes)
      if (p.id == id) return &p;
  return nullptr;
}

std::optional<PaneRef> WindowTabs::pane_ref(uint32_t id) const {
  for (const auto& t : tabs_)
    for (const auto& p : t.panes)
      if (p.id == id && !p.local_shell) return PaneRef{p.id, p.target, p.session, p.client_name};
  return std::nullopt;
}

TermPane* WindowTabs::pane_of(const PaneRef& ref) {
  for (auto& t : tabs_)
    for (auto& p : t.panes)
      if (p.id == ref.id && !p.local_shell && p.target == ref.target && p.session == ref.session &&
          p.client_name == ref.client_name)
        return &p;
  return nullptr;
}

const TermPane* WindowTabs::pane_of(const PaneRef& ref) const {
  return const_cast<WindowTabs*>(this)->pane_of(ref);
}

std::vector<std::string> WindowTabs::client_names(const SavedTarget& target,
                                                  const std::string& session) const {
  std::vector<std::string> taken;
  for (const auto& t : tabs_)
    for (const auto& p : t.panes)
      if (!p.local_shell && p.target == target && p.session == session)
        taken.push_back(p.client_name);
  return taken;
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

std::optional<SavedTab> WindowTabs::saved_tab_of(const Tab& tab) {
  if (!std::holds_alternative<kinds::Term>(*tab.key)) {
    const auto* graph = content_as<graph::GraphTab>(tab);
    TabFacts facts{{}, graph ? graph->window : std::nullopt, {}};
    return std::visit(
        [&](const auto& k) -> std::optional<SavedTab> {
          using K = KindOfKey<std::decay_t<decltype(k)>>;
          if constexpr (SavedKind<K>) {
            if constexpr (!std::is_same_v<K, TermKind>) {
              if (auto s = K::save(k, facts)) return SavedTab{std::move(*s)};
            }
          }
          return std::nullopt;
        },
        *tab.key);
  }
  std::vector<PaneSaveInfo> infos;
  for (const auto& p : tab.panes)
    infos.push_back({p.id, p.target, p.session, p.local_shell, p.session_identity});
  auto root = saved_pane_layout(tab.layout, infos, tab.focused);
  if (!root) return std::nullopt;
  return SavedTab{SavedTermTab{std::move(*root)}};
}

SavedTabs WindowTabs::to_saved() const {
  SavedTabs out;
  for (size_t i = 0; i < tabs_.size(); ++i) {
    auto s = saved_tab_of(tabs_[i]);
    if (!s) continue;
    if (active_ == i) out.active = out.tabs.size();
    out.tabs.push_back(std::move(*s));
  }
  // An active tab without a saved form: the saved tab before it, if any.
  if (active_ && !out.active) {
    size_t before = 0;
    for (size_t i = 0; i < *active_ && i < tabs_.size(); ++i)
      if (saved_tab_of(tabs_[i])) ++before;
    if (before > 0) out.active = before - 1;
  }
  return out;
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
