// The Shortcuts tab, workers' Diff tabs, and Changes tabs: one per session window of a machine,
// opened for the focused pane's window (an open one is refreshed), and the road of their notes:
// appended to that window's Compose draft, the session's window shown, and
// the compose box opened there once the pane is up.
#include <fmt/format.h>

#include "desktop/changes/tab.h"
#include "desktop/chat/chat_view.h"
#include "desktop/chat/compose_rules.h"
#include "desktop/chat/compose_view.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/tab_kind.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

// The wait before the compose box opens: at once for a session a pane
// shows, after the new tab selected its window otherwise.
constexpr std::chrono::milliseconds kComposeSoon{100};
constexpr std::chrono::milliseconds kComposeAfterOpen{1400};

}  // namespace

std::string compose_draft_key(const SavedTarget& target, const std::string& session,
                              std::optional<int64_t> window) {
  std::string machine = "local";
  // The slug: a machine's shown name may change or be another's too.
  if (const auto* r = std::get_if<RemoteTarget>(&target)) machine = r->slug;
  return fmt::format("{}/{}/{}", machine, session, window ? std::to_string(*window) : "");
}

void Workspace::open_shortcuts(Cx& cx) {
  for (size_t i = 0; i < tabs.size(); ++i)
    if (std::holds_alternative<kinds::Shortcuts>(*tabs[i].key)) {
      activate_tab(i, cx);
      return;
    }
  if (show_in_other_window(kinds::Shortcuts{}, cx)) return;
  add_view_tab(kinds::Shortcuts{}, {}, cx);
}

void Workspace::open_diff_tab(const SavedTarget& target, const std::string& pane, Cx& cx) {
  TabKind key = kinds::Diff{target, pane};
  for (size_t i = 0; i < tabs.size(); ++i)
    if (view_target_eq(tabs[i].key, key) && content_as<changes::DiffTab>(tabs[i]))
      return activate_tab(i, cx);
  add_view_tab(key, {}, cx);
}

void Workspace::show_changes(Cx& cx) {
  TermPane* pane = focused_pane();
  if (!pane || pane->local_shell) return;
  int64_t window = 0;
  for (const auto& w : pane->windows)
    if (w.active) window = w.index;
  open_changes_tab(pane->target, pane->session, static_cast<uint64_t>(window), cx);
}

void Workspace::open_changes_tab(const SavedTarget& target, const std::string& session,
                                 uint64_t window, Cx& cx) {
  TabKind key = kinds::Changes{target, session, window};
  for (size_t i = 0; i < tabs.size(); ++i)
    if (auto* shown =
            view_target_eq(tabs[i].key, key) ? content_as<changes::ChangesTab>(tabs[i]) : nullptr) {
      shown->refresh(cx.app());
      activate_tab(i, cx);
      return;
    }
  add_view_tab(key, {}, cx);
}

void Workspace::on_changes_view_event(const SavedTarget& target, const std::string& session,
                                      int64_t window, const std::string& text, Cx& cx) {
  // An open box keeps its text as its own pane's draft, and closes.
  if (compose_card) {
    auto card = std::move(*compose_card);
    compose_card.reset();
    card.events = {};
    card.view.update(cx.app(), [](chat::ComposeView& v, chat::ComposeView::Cx& c) { v.close(c); });
  }
  chat::compose_drafts().append(compose_draft_key(target, session, window), text);
  bool shown = false;
  for (const auto& t : tabs)
    for (const auto& p : t.panes)
      if (!p.local_shell && p.target == target && p.session == session) shown = true;
  goto_session_window(target, session, window, cx);
  tasks.push_back(cx.timer(shown ? kComposeSoon : kComposeAfterOpen,
                           [target, session, window](Workspace& w, Cx& c) {
                             w.on_compose_due(target, session, window, c);
                           }));
}

void Workspace::on_compose_due(const SavedTarget& target, const std::string& session,
                               int64_t window, Cx& cx) {
  Tab* t = active_term_tab();
  if (!t) return;
  for (const auto& p : t->panes)
    if (!p.local_shell && p.target == target && p.session == session) {
      open_compose(cx, window, p.id);
      break;
    }
  cx.notify();
}

}  // namespace desktop::workspace
