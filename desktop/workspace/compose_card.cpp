// The compose card of a share pane: opened with the pane's draft, its text
// typed into the pane's terminal on a send (lines joined by ESC CR; Enter
// 120 ms later for a send with Enter), removed on a send or a close.
#include <fmt/format.h>

#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

void Workspace::open_compose(Cx& cx, std::optional<int64_t> for_window) {
  TermPane* pane = focused_pane();
  ui::Window* win = live_window(cx.app());
  if (!pane || pane->local_shell || !win) return;
  if (compose_card) return;
  int64_t window = 0;
  for (const auto& w : pane->windows)
    if (w.active) window = w.index;
  if (for_window) window = *for_window;
  std::string machine = "local";
  if (auto* r = std::get_if<RemoteTarget>(&pane->target)) machine = r->name;
  std::string key = compose_draft_key(pane->target, pane->session, window);
  std::string label = fmt::format("{} \u00b7 {} \u00b7 {}", machine, pane->session, window);
  auto view =
      chat::ComposeView::make(*win, cx.app(), options.connector_for(pane->target), key, label);
  ComposeCard card;
  card.pane = pane->id;
  card.view = view;
  card.events = cx.subscribe<chat::ComposeEvent>(
      view, [](Workspace& w, const chat::ComposeEvent& e, Cx& c) { w.on_compose_event(e, c); });
  compose_card = std::move(card);
  cx.notify();
}

void Workspace::on_compose_event(const chat::ComposeEvent& e, Cx& cx) {
  if (!compose_card) return;
  uint32_t id = compose_card->pane;
  compose_card.reset();
  for (auto& t : tabs)
    for (auto& pane : t.panes) {
      if (pane.id != id) continue;
      auto term = pane.terminal;
      if (e.kind == chat::ComposeEvent::Kind::Send) {
        term.update(cx.app(),
                    [&](terminal::TerminalView& v, ui::Context<terminal::TerminalView>& c) {
                      v.send_input(e.text, c);
                    });
        if (e.submit)
          tasks.push_back(cx.timer(std::chrono::milliseconds(120), [term](Workspace&, Cx& c) {
            term.update(c.app(),
                        [](terminal::TerminalView& v, ui::Context<terminal::TerminalView>& tc) {
                          v.send_input("\r", tc);
                        });
          }));
      }
      if (ui::Window* win = live_window(cx.app()))
        term.update(cx.app(), [&](terminal::TerminalView& v, ui::Context<terminal::TerminalView>&) {
          win->focus(v.focus_handle);
        });
    }
  cx.notify();
}

}  // namespace desktop::workspace
