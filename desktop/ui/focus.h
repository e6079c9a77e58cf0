// Focus handles: an id that an element tracks; the window holds which one
// has the keyboard focus. Handles are plain values; a handle whose element
// is no longer drawn simply matches nothing.
#pragma once

#include <cstdint>

namespace desktop::ui {

class Window;

class FocusHandle {
 public:
  FocusHandle();  // a fresh id
  uint64_t id() const { return id_; }
  friend bool operator==(const FocusHandle&, const FocusHandle&) = default;

  bool is_focused(const Window& w) const;
  // This element or one inside it has the focus.
  bool contains_focused(const Window& w) const;
  void focus(Window& w) const;

 private:
  uint64_t id_;
};

}  // namespace desktop::ui
