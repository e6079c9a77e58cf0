/*
 * Holds the focused handle's id and the listeners of its changes. `focus` and `blur` go through
 * the window's `set_focus`, while `move_focus` stores the id at once and defers the telling.
 */
#include "desktop/ui/window_focus.h"

#include "desktop/ui/window.h"

namespace desktop::ui {

WindowFocus::WindowFocus(Window& window) : window_(window) {}

bool WindowFocus::move_focus(std::optional<uint64_t> id) {
  if (focused_ == id) return false;
  auto old = focused_;
  focused_ = id;
  // Both ids are captured by value: moving 1 to 2 to 3 in one update still tells each step, though
  // `focused_` is already 3.
  window_.app().defer([this, old, id](App& app) {
    auto list = focus_listeners_;
    for (auto& l : list) {
      if (!*l.alive) continue;
      if (old && l.id == *old) l.fn(false, window_, app);
      if (id && l.id == *id) l.fn(true, window_, app);
    }
    std::erase_if(focus_listeners_, [](const FocusListener& l) { return !*l.alive; });
  });
  return true;
}

void WindowFocus::focus(const FocusHandle& h) {
  window_.set_focus(h.id());
}
void WindowFocus::blur() {
  window_.set_focus(std::nullopt);
}

Subscription WindowFocus::on_focus_change(const FocusHandle& h,
                                          std::function<void(bool, Window&, App&)> f) {
  auto alive = std::make_shared<bool>(true);
  focus_listeners_.push_back({alive, h.id(), std::move(f)});
  return Subscription(alive);
}

}  // namespace desktop::ui
