// The platform window around a window's surface, as its view sees it: the
// title, the window's state and placement, its menus, and the hooks and
// observers of its closing, moving and activation. A part of `Window` (its
// base, so a view calls `window.minimize()`); it owns the platform window,
// which the rest of the window asks only for paints and the pointer's shape.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/ui/app.h"
#include "desktop/ui/geometry.h"

namespace desktop::ui {

class PlatformWindow;
class Window;

// A display's UUID: 16 bytes that stay the same across runs for the same
// monitor, derived from what the platform reports of it.
using DisplayUuid = std::array<uint8_t, 16>;

class WindowChrome {
 public:
  WindowChrome(const WindowChrome&) = delete;
  WindowChrome& operator=(const WindowChrome&) = delete;

  void set_title(const std::string& title);
  std::string title() const;
  void activate();
  bool is_active() const;
  void minimize();
  // The title bar's drag: the system moves the window with the pointer.
  // Counted, for tests on platforms that cannot move windows.
  bool start_system_move();
  uint64_t system_move_requests() const { return system_moves_; }
  void zoom();
  void toggle_fullscreen();
  bool is_fullscreen() const;
  bool is_maximized() const;
  bool is_minimized() const;
  Bounds bounds() const;
  // The bounds the window takes when it is neither maximized nor full screen.
  Bounds restored_bounds() const;
  std::optional<std::string> display_id() const;
  // The UUID of the display showing the window, when it can be read.
  std::optional<DisplayUuid> display_uuid() const;
  // What the close button does: asks every should-close hook (all of them,
  // in the order registered) and closes when none answered false. A view
  // that keeps the window open closes it itself once it may. True when the
  // window closed.
  bool request_close();
  Subscription on_should_close(std::function<bool(Window&, App&)> f);
  Subscription observe_bounds(std::function<void(Window&, App&)> f);
  Subscription observe_activation(std::function<void(Window&, App&)> f);
  void install_menus();
  // Triggers a menu item by its labels ("File", "Open Vault…"); false when
  // no such item. For tests and scripting.
  bool trigger_menu_item(const std::vector<std::string>& labels);
  std::vector<std::string> menu_titles() const;

  // The platform side, for hosts of native children (the web view).
  PlatformWindow* platform() const { return platform_.get(); }

  // Called by the platform side.
  void platform_moved();
  void platform_activation_changed();
  void platform_close_requested();

 protected:
  explicit WindowChrome(Window& window);
  ~WindowChrome();

  // Set once the platform accepted the window; none in a window the
  // platform never showed.
  std::unique_ptr<PlatformWindow> platform_;

 private:
  struct Observer {
    std::shared_ptr<bool> alive;
    std::function<void(Window&, App&)> fn;
  };
  struct CloseHook {
    std::shared_ptr<bool> alive;
    std::function<bool(Window&, App&)> fn;
  };
  void tell(std::vector<Observer>& observers);

  Window& window_;
  uint64_t system_moves_ = 0;
  std::vector<Observer> bounds_observers_, activation_observers_;
  std::vector<CloseHook> close_hooks_;
};

}  // namespace desktop::ui
