// The Shortcuts tab, workers' Diff tabs, and Changes tabs: one per session window of a machine,
// opened for the focused pane's window (an open one is refreshed), and the road of their notes:
// appended to that window's Compose draft, the session's window shown, and
// the compose box opened there once the pane is up.
#include <fmt/format.h>

#include "desktop/changes/tab.h"
#include "desktop/chat/compose_rules.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/view_tabs.h"
#include "desktop/workspace/view_tabs_host.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

// The wait before the compose box opens: at once for a session a pane
// shows, after the new tab selected its window otherwise.
constexpr std::chrono::milliseconds kComposeSoon{100};
constexpr std::chrono::milliseconds kComposeAfterOpen{1400};

// The app-wide tab of kind K, open once across the windows.
template <class K>
void open_once(ViewTabs& part, ViewTabsHost& host) {
  auto tabs = host.tabs();
  for (size_t i = 0; i < tabs.size(); ++i)
    if (std::holds_alternative<K>(*tabs[i].key)) return host.activate_tab(i);
  if (host.show_in_other_window(K{})) return;
  part.add_view_tab(host, K{});
}

}  // namespace

std::string compose_draft_key(const SavedTarget& target, const std::string& session,
                              std::optional<int64_t> window) {
  std::string machine = "local";
  // The slug: a machine's shown name may change or be another's too.
  if (const auto* r = std::get_if<RemoteTarget>(&target)) machine = r->slug;
  return fmt::format("{}/{}/{}", machine, session, window ? std::to_string(*window) : "");
}

void ViewTabs::open_shortcuts(ViewTabsHost& host) {
  open_once<kinds::Shortcuts>(*this, host);
}

void ViewTabs::open_settings(ViewTabsHost& host) {
  open_once<kinds::Settings>(*this, host);
}

void ViewTabs::open_diff_tab(ViewTabsHost& host, const SavedTarget& target,
                             const std::string& pane) {
  TabKind key = kinds::Diff{target, pane};
  auto is_diff = [](const Tab& t) { return content_as<changes::DiffTab>(t) != nullptr; };
  if (auto i = tab_of(host, key, is_diff)) return host.activate_tab(*i);
  add_view_tab(host, key);
}

void ViewTabs::show_changes(ViewTabsHost& host) {
  TermPane* pane = host.focused_pane();
  if (!pane || pane->local_shell) return;
  int64_t window = 0;
  for (const auto& w : pane->windows)
    if (w.active) window = w.index;
  open_changes_tab(host, pane->target, pane->session, static_cast<uint64_t>(window));
}

void ViewTabs::open_changes_tab(ViewTabsHost& host, const SavedTarget& target,
                                const std::string& session, uint64_t window) {
  TabKind key = kinds::Changes{target, session, window};
  auto is_changes = [](const Tab& t) { return content_as<changes::ChangesTab>(t) != nullptr; };
  if (auto i = tab_of(host, key, is_changes)) {
    content_as<changes::ChangesTab>(host.tabs()[*i])->refresh(host.app());
    return host.activate_tab(*i);
  }
  add_view_tab(host, key);
}

void ViewTabs::compose_notes(ViewTabsHost& host, const SavedTarget& target,
                             const std::string& session, int64_t window, const std::string& text) {
  // An open box keeps its text as its own pane's draft, and closes.
  host.close_compose();
  chat::compose_drafts().append(compose_draft_key(target, session, window), text);
  bool shown = false;
  for (const auto& t : host.tabs())
    for (const auto& p : t.panes)
      if (!p.local_shell && p.target == target && p.session == session) shown = true;
  host.goto_session_window(target, session, window);
  host.after(shown ? kComposeSoon : kComposeAfterOpen,
             [target, session, window](ViewTabs& v, ViewTabsHost& h) {
               v.on_compose_due(h, target, session, window);
             });
}

void ViewTabs::on_compose_due(ViewTabsHost& host, const SavedTarget& target,
                              const std::string& session, int64_t window) {
  const Tab* t = host.active_term_tab();
  if (!t) return;
  for (const auto& p : t->panes)
    if (!p.local_shell && p.target == target && p.session == session) {
      host.open_compose(window, p.id);
      break;
    }
  host.notify();
}

}  // namespace desktop::workspace
