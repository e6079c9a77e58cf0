/*
 * Passes a view's commands and queries to the platform window; without one, commands do nothing
 * and most queries answer false, empty or none. Each hook or observer is stored with a bool shared
 * with the Subscription handed back, and is called only while that bool is true. Moves and
 * activation changes run their observers inside an app update. A close request asks the hooks the
 * same way and goes on to `Window::close` only when none refuses.
 */
#include "desktop/ui/window_chrome.h"

#include "desktop/ui/platform_window.h"
#include "desktop/ui/window.h"

namespace desktop::ui {

WindowChrome::WindowChrome(Window& window) : window_(window) {}
WindowChrome::~WindowChrome() = default;

void WindowChrome::set_title(const std::string& t) {
  if (platform_) platform_->set_title(t);
}
std::string WindowChrome::title() const {
  return platform_ ? platform_->title() : "";
}
void WindowChrome::activate() {
  if (platform_) platform_->activate();
}
bool WindowChrome::is_active() const {
  return platform_ && platform_->is_active();
}
bool WindowChrome::start_system_move() {
  // Counted before the platform is asked, so a request counts even when it is refused or there is
  // no platform window.
  ++system_moves_;
  return platform_ && platform_->start_system_move();
}

void WindowChrome::minimize() {
  if (platform_) platform_->minimize();
}
void WindowChrome::zoom() {
  if (platform_) platform_->zoom();
}
void WindowChrome::toggle_fullscreen() {
  if (platform_) platform_->toggle_fullscreen();
}
bool WindowChrome::is_fullscreen() const {
  return platform_ && platform_->is_fullscreen();
}
bool WindowChrome::is_maximized() const {
  return platform_ && platform_->is_maximized();
}
bool WindowChrome::is_minimized() const {
  return platform_ && platform_->is_minimized();
}
Bounds WindowChrome::bounds() const {
  return platform_ ? platform_->bounds() : Bounds{};
}

Bounds WindowChrome::restored_bounds() const {
  // The fallback is the viewport's size at the origin, not the empty bounds that `bounds()` gives.
  return platform_ ? platform_->restored_bounds() : Bounds{{0, 0}, window_.viewport()};
}
std::optional<std::string> WindowChrome::display_id() const {
  return platform_ ? platform_->display_id() : std::nullopt;
}

std::optional<DisplayUuid> WindowChrome::display_uuid() const {
  return platform_ ? platform_->display_uuid() : std::nullopt;
}

Subscription WindowChrome::observe_bounds(std::function<void(Window&, App&)> f) {
  auto alive = std::make_shared<bool>(true);
  bounds_observers_.push_back({alive, std::move(f)});
  return Subscription(alive);
}

Subscription WindowChrome::observe_activation(std::function<void(Window&, App&)> f) {
  auto alive = std::make_shared<bool>(true);
  activation_observers_.push_back({alive, std::move(f)});
  return Subscription(alive);
}

void WindowChrome::install_menus() {
  if (platform_) platform_->install_menus(window_.app().menus(), window_.app().keymap());
}

bool WindowChrome::trigger_menu_item(const std::vector<std::string>& labels) {
  return platform_ && platform_->trigger_menu(labels);
}

std::vector<std::string> WindowChrome::menu_titles() const {
  return platform_ ? platform_->menu_titles() : std::vector<std::string>{};
}

void WindowChrome::tell(std::vector<Observer>& observers) {
  // Walks a copy, since a callback may register another observer and so reallocate the vector; the
  // newcomer is first called next time. The copy shares the bools, so an observer whose
  // subscription ends during the walk is skipped.
  auto list = observers;
  window_.app().update([&](App& app) {
    for (auto& o : list)
      if (*o.alive) o.fn(window_, app);
  });
  std::erase_if(observers, [](const Observer& o) { return !*o.alive; });
}

void WindowChrome::platform_moved() {
  tell(bounds_observers_);
}

void WindowChrome::platform_activation_changed() {
  tell(activation_observers_);
  window_.invalidate();
}

Subscription WindowChrome::on_should_close(std::function<bool(Window&, App&)> f) {
  auto alive = std::make_shared<bool>(true);
  close_hooks_.push_back({alive, std::move(f)});
  return Subscription(alive);
}

bool WindowChrome::request_close() {
  // Ended hooks are dropped before the asking, so nothing of this object is touched after
  // `close()`.
  std::erase_if(close_hooks_, [](const CloseHook& h) { return !*h.alive; });
  auto list = close_hooks_;
  bool close_now = true;
  window_.app().update([&](App& app) {
    // Every hook is asked, so each view can start what it must finish.
    for (auto& h : list)
      if (*h.alive && !h.fn(window_, app)) close_now = false;
  });
  // Answers of false then true leave `close_now` false; with no hooks it stays true and the window
  // closes.
  if (close_now) window_.close();
  return close_now;
}

void WindowChrome::platform_close_requested() {
  request_close();
}

}  // namespace desktop::ui
