// The window's part that owns its keep-awake hold: whether this window
// asks the system to stay awake (an agent of this machine works, and the
// user's `keepAwake` and the download site allow it), and the tick that
// asks this machine's share for its agents (awake.cpp). What the tick
// needs of the window comes through `AwakeWindow`.
#pragma once

#include "desktop/workspace/part_reach.h"
#include "desktop/workspace/window_faces.h"

namespace desktop::core {
struct LocalShare;
}

namespace desktop::workspace {

class WindowAwake;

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
