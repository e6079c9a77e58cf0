// The compose card of a share pane: opened with the pane's draft, its text
// typed into the pane's terminal on a send (lines joined by ESC CR; Enter
// 120 ms later for a send with Enter), removed on a send or a close.
#include <fmt/format.h>

#include "desktop/chat/chat_view.h"
#include "desktop/chat/compose_view.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/ui/text_input_helpers.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/window_tabs.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

void WindowCompose::open(CardsWindow& cards, WorkspaceCx& cx, std::optional<int64_t> for_window,
                         std::optional<uint32_t> for_pane) {
  ui::Window* win = cards.live_window(cx.app());
  if (!win) return;
  // The box already open for that pane (or for any, when none is named)
  // only takes the keyboard.
  if (card_ && (!for_pane || *for_pane == card_->pane)) {
    ui::focus_text_input(card_->view.read(cx.app()).input(), *win, cx.app());
    return;
  }
  TermPane* pane = nullptr;
  if (for_pane) {
    if (Tab* t = cards.tab_list().active_term_tab())
      for (auto& p : t->panes)
        if (p.id == *for_pane) pane = &p;
  } else {
    pane = cards.tab_list().focused_pane();
  }
  if (!pane || pane->local_shell) return;
  const records::WindowInfo* shown = nullptr;
  for (const auto& w : pane->windows)
    if (for_window ? w.index == *for_window : w.active) shown = &w;
  std::optional<int64_t> window = for_window;
  if (!window && shown) window = shown->index;
  std::string machine = cards.machines().this_machine_name();
  if (const auto* r = std::get_if<RemoteTarget>(&pane->target)) machine = r->name;
  std::string label =
      shown && !shown->name.empty()
          ? fmt::format("{} \u00b7 {} \u00b7 {}", machine, pane->session, shown->name)
          : fmt::format("{} \u00b7 {}", machine, pane->session);
  std::string key = compose_draft_key(pane->target, pane->session, window);
  // A box open for another pane keeps its text as that pane's draft.
  close(cx);
  auto view =
      chat::ComposeView::make(*win, cx.app(), cards.options_connector(pane->target), key, label);
  ComposeCard card;
  card.pane = pane->id;
  card.view = view;
  card.events = cx.subscribe<chat::ComposeEvent>(
      view, [reach = reach_](Workspace& w, const chat::ComposeEvent& e, WorkspaceCx& c) {
        CardsWindow& back = reach(w);
        back.window_cards().compose().on_event(back, e, c);
      });
  card_ = std::move(card);
  cx.notify();
}

void WindowCompose::close(WorkspaceCx& cx) {
  if (!card_) return;
  auto old = std::move(*card_);
  card_.reset();
  old.events = {};
  old.view.update(cx.app(), [](chat::ComposeView& v, chat::ComposeView::Cx& c) { v.close(c); });
}

void WindowCompose::on_event(CardsWindow& cards, const chat::ComposeEvent& e, WorkspaceCx& cx) {
  if (!card_) return;
  uint32_t id = card_->pane;
  auto card = std::move(*card_);
  card_.reset();
  if (e.kind == chat::ComposeEvent::Kind::Send) {
    // The first pane with the box's id, in any tab; none: the text goes.
    const TermPane* target = nullptr;
    for (const auto& t : cards.tab_list().all())
      for (const auto& pane : t.panes)
        if (!target && pane.id == id) target = &pane;
    if (target) {
      target->terminal.update(
          cx.app(), [&](terminal::TerminalView& v, ui::Context<terminal::TerminalView>& c) {
            v.send_input(e.text, c);
          });
      if (e.submit)
        enters_.push_back(cx.timer(
            std::chrono::milliseconds(120),
            [term = target->terminal.downgrade()](Workspace&, WorkspaceCx& c) {
              term.update(c.app(),
                          [](terminal::TerminalView& v, ui::Context<terminal::TerminalView>& tc) {
                            v.send_input("\r", tc);
                          });
            }));
    }
  }
  // The keyboard goes back to the pane only when the active tab shows it.
  if (Tab* t = cards.tab_list().active_term_tab())
    for (auto& pane : t->panes)
      if (pane.id == id)
        if (ui::Window* win = cards.live_window(cx.app())) {
          if (pane.chat)
            pane.chat->update(cx.app(), [&](chat::ChatView& v, chat::ChatView::Cx& vc) {
              v.focus_message_box(*win, vc);
            });
          else
            win->focus(pane.terminal.read(cx.app()).focus_handle());
        }
  cx.notify();
}

}  // namespace desktop::workspace
