// The compose card of a share pane, one of the cards over the window (the
// cards' part `WindowCards` holds it): its pane, its view and the focus its
// frame tracks. Its flows (compose_card.cpp) ask the window through
// `CardsWindow`; the drawing and the key holders read it and change nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "desktop/ui/app.h"
#include "desktop/ui/focus.h"
#include "desktop/workspace/part_reach.h"

namespace desktop::chat {
struct ComposeEvent;
class ComposeView;
}  // namespace desktop::chat

namespace desktop::workspace {

class CardsWindow;

// The card while it is open: the pane it types into and its view.
struct ComposeCard {
  uint32_t pane = 0;
  ui::Entity<chat::ComposeView> view;
  ui::Subscription events;
};

class WindowCompose {
 public:
  explicit WindowCompose(PartReach<CardsWindow> reach) : reach_(reach) {}

  const std::optional<ComposeCard>& card() const { return card_; }
  const ui::FocusHandle& focus() const { return focus_; }

  // The card, with its draft, for a share pane of the active tab (none
  // named: the focused pane) and a window of its session (none: its active
  // window). The card open for that pane only takes the keyboard; one open
  // for another pane closes with its draft kept. A send types its text into
  // the pane (Enter 120 ms later when asked).
  void open(CardsWindow& win, WorkspaceCx& cx, std::optional<int64_t> window,
            std::optional<uint32_t> pane);
  // Closed with its draft kept (a Changes tab's notes open it afresh).
  void close(WorkspaceCx& cx);

 private:
  void on_event(CardsWindow& win, const chat::ComposeEvent& e, WorkspaceCx& cx);

  PartReach<CardsWindow> reach_;
  std::optional<ComposeCard> card_;
  ui::FocusHandle focus_;
  // The Enters that follow a send.
  std::vector<ui::Task> enters_;
};

}  // namespace desktop::workspace
