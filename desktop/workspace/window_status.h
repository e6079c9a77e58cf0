// The window's part that owns its status bar's passing state: whether the
// usage and memory pop-up is open, and where the bar drew its usage item
// (a press there toggles the pop-up rather than closing it as a press
// outside). None of it is saved; it runs no flow: the bar's clicks change
// it through this face (status_tabs.cpp), the key holders read and close
// the pop-up.
#pragma once

#include <memory>
#include <utility>

#include "desktop/ui/element.h"

namespace desktop::workspace {

class WindowStatus {
 public:
  bool popup_open() const { return popup_open_; }
  void toggle_popup() { popup_open_ = !popup_open_; }
  // Whether it was open.
  bool close_popup() { return std::exchange(popup_open_, false); }
  void open_popup() { popup_open_ = true; }
  const ui::BoundsHandle& usage_bounds() const { return usage_bounds_; }

 private:
  bool popup_open_ = false;
  ui::BoundsHandle usage_bounds_ = std::make_shared<ui::BoundsRecord>();
};

}  // namespace desktop::workspace
