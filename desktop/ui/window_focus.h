// Which element of a window holds the keyboard (by its focus handle's id),
// and the listeners told when the focus reaches or leaves a handle (after
// the current update). A part of `Window` (its base, so a view calls
// `window.focus(handle)`); the window clears the text selection when the
// focus moves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "desktop/ui/app.h"
#include "desktop/ui/focus.h"

namespace desktop::ui {

class Window;

class WindowFocus {
 public:
  WindowFocus(const WindowFocus&) = delete;
  WindowFocus& operator=(const WindowFocus&) = delete;

  std::optional<uint64_t> focused() const { return focused_; }
  void focus(const FocusHandle& h);
  void blur();
  Subscription on_focus_change(const FocusHandle& h,
                               std::function<void(bool focused, Window&, App&)> f);

 protected:
  explicit WindowFocus(Window& window);
  // Moves the focus and tells the listeners of both handles; false when
  // it was there already.
  bool move_focus(std::optional<uint64_t> id);

 private:
  struct FocusListener {
    std::shared_ptr<bool> alive;
    uint64_t id;
    std::function<void(bool, Window&, App&)> fn;
  };
  Window& window_;
  std::optional<uint64_t> focused_;
  std::vector<FocusListener> focus_listeners_;
};

}  // namespace desktop::ui
