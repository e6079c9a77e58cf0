// The platform half of a window (element layer internals): a Qt top-level
// with a menu bar and one surface that the window paints.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "desktop/ui/geometry.h"
#include "desktop/ui/keymap.h"
#include "desktop/ui/menu.h"

namespace desktop::ui {

class Window;
struct WindowOptions;

class PlatformWindow {
 public:
  static base::Result<std::unique_ptr<PlatformWindow>> create(Window& window,
                                                              const WindowOptions& options);
  virtual ~PlatformWindow() = default;
  virtual void request_paint() = 0;
  // A paint of what the kept elements in that area change, the rest of the
  // surface kept (it comes with the next whole paint when one is asked for
  // too); their changes are prepainted outside the update that asked.
  virtual void request_paint_area(const Bounds& area) = 0;
  virtual Size surface_size() const = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual std::string title() const = 0;
  virtual void activate() = 0;
  virtual bool is_active() const = 0;
  virtual void minimize() = 0;
  // Hands the window's move to the system (the pointer drags it); false
  // when the platform cannot.
  virtual bool start_system_move() = 0;
  virtual void zoom() = 0;
  virtual void toggle_fullscreen() = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual Bounds bounds() const = 0;
  virtual Bounds restored_bounds() const = 0;
  virtual std::optional<std::string> display_id() const = 0;
  virtual std::optional<std::array<uint8_t, 16>> display_uuid() const = 0;
  virtual void hide() = 0;
  virtual void set_cursor(std::optional<int> cursor) = 0;
  virtual void install_menus(const std::vector<Menu>& menus, const Keymap& keymap) = 0;
  virtual bool trigger_menu(const std::vector<std::string>& labels) = 0;
  virtual std::vector<std::string> menu_titles() const = 0;
  // The widget the window paints on (a QWidget), for hosts that lay a
  // native child over it.
  virtual void* surface_widget() = 0;
};

}  // namespace desktop::ui
