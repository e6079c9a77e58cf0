// The tabs' record read: lookups of tabs and panes, and the tabs' saved
// forms.
#include "desktop/workspace/tab_list.h"

#include "desktop/graph/tab.h"
#include "desktop/workspace/pane_layout_save.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

TabList::TabList() = default;
TabList::~TabList() = default;
TabList::TabList(TabList&&) noexcept = default;
TabList& TabList::operator=(TabList&&) noexcept = default;

Tab* TabList::active_tab() {
  return active_ && *active_ < tabs_.size() ? &tabs_[*active_] : nullptr;
}

const Tab* TabList::active_tab() const {
  return const_cast<TabList*>(this)->active_tab();
}

Tab* TabList::active_term_tab() {
  Tab* t = active_tab();
  return t && std::holds_alternative<kinds::Term>(*t->key) ? t : nullptr;
}

const Tab* TabList::active_term_tab() const {
  return const_cast<TabList*>(this)->active_term_tab();
}

TermPane* TabList::focused_pane() {
  Tab* t = active_term_tab();
  if (!t || t->panes.empty()) return nullptr;
  for (auto& p : t->panes)
    if (p.id == t->focused) return &p;
  return &t->panes.front();
}

const TermPane* TabList::focused_pane() const {
  return const_cast<TabList*>(this)->focused_pane();
}

std::optional<std::pair<SavedTarget, std::string>> TabList::focused_target() const {
  const TermPane* p = focused_pane();
  if (!p || p->local_shell) return std::nullopt;
  return std::make_pair(p->target, p->session);
}

TermPane* TabList::pane(uint32_t id) {
  for (auto& t : tabs_)
    for (auto& p : t.panes)
      if (p.id == id) return &p;
  return nullptr;
}

std::optional<PaneRef> TabList::pane_ref(uint32_t id) const {
  for (const auto& t : tabs_)
    for (const auto& p : t.panes)
      if (p.id == id && !p.local_shell) return PaneRef{p.id, p.target, p.session, p.client_name};
  return std::nullopt;
}

TermPane* TabList::pane_of(const PaneRef& ref) {
  for (auto& t : tabs_)
    for (auto& p : t.panes)
      if (p.id == ref.id && !p.local_shell && p.target == ref.target && p.session == ref.session &&
          p.client_name == ref.client_name)
        return &p;
  return nullptr;
}

const TermPane* TabList::pane_of(const PaneRef& ref) const {
  return const_cast<TabList*>(this)->pane_of(ref);
}

std::vector<std::string> TabList::client_names(const SavedTarget& target,
                                               const std::string& session) const {
  std::vector<std::string> taken;
  for (const auto& t : tabs_)
    for (const auto& p : t.panes)
      if (!p.local_shell && p.target == target && p.session == session)
        taken.push_back(p.client_name);
  return taken;
}

std::optional<SavedTab> TabList::saved_tab_of(const Tab& tab) {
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

SavedTabs TabList::to_saved() const {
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

}  // namespace desktop::workspace
