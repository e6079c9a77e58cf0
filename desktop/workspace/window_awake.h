// The window's part that owns its keep-awake hold: whether this window
// asks the system to stay awake (an agent of this machine works, and the
// user's `keepAwake` and the download site allow it), and the tick that
// asks this machine's share for its agents (awake.cpp). What the tick
// needs of the window comes through `AwakeWindow`.
#pragma once

#include "desktop/workspace/part_reach.h"

namespace desktop::core {
struct LocalShare;
}

namespace desktop::workspace {

class WindowAwake;

// What the keep-awake tick asks of its window.
class AwakeWindow {
 public:
  virtual WindowAwake& awake() = 0;
  // This machine's share while it is found.
  virtual const core::LocalShare* found_share() const = 0;

 protected:
  ~AwakeWindow() = default;
};

class WindowAwake {
 public:
  explicit WindowAwake(PartReach<AwakeWindow> reach) : reach_(reach) {}

  // This window asks the system to stay awake.
  bool held() const { return on_; }
  // The hold changed: the system's follows, with one log line.
  void set_hold(bool on);
  // Asks this machine's share whether an agent works; every failure, and
  // a share not found, lets the computer sleep.
  void tick(const AwakeWindow& win, WorkspaceCx& cx);

 private:
  PartReach<AwakeWindow> reach_;
  bool on_ = false;
};

}  // namespace desktop::workspace
