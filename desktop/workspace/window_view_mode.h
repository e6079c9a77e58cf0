// The window's part that tells the shares the window's mode (view_mode.h):
// the count of the toggles this machine's views follow, and the newest
// toggle of each other machine's session with the lock its requests take
// one at a time. Its flows (window_view_mode.cpp) read the window through
// `ViewModeWindow`; the requests run on the network runtime and end by
// themselves, so nothing comes back to the window.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "desktop/terminal/session/share_session.h"
#include "desktop/workspace/saved_panes.h"
#include "desktop/workspace/view_mode.h"
#include "desktop/workspace/window_faces.h"

namespace desktop::core {
struct LocalShare;
}  // namespace desktop::core

namespace desktop::workspace {

class WindowTabs;

class WindowViewMode {
 public:
  // The share of every session of another machine in the window's tabs is
  // told whether the window is in UI mode (a newer toggle of a session
  // supersedes the older one's retries), then this machine's views.
  void tell(ViewModeWindow& win);
  // This machine's views of the window's panes told the mode on the
  // share's tmux; toggles are numbered.
  void tell_local(ViewModeWindow& win);
  // The count of this machine's toggles (the poll's view options follow it).
  const ViewGeneration& local_generation() const { return local_generation_; }

 private:
  ViewGeneration local_generation_ = std::make_shared<std::atomic<uint64_t>>(0);
  // The newest toggle of each "<slug>\n<name>\n<session>", and the lock its
  // requests take one at a time.
  std::map<std::string, ViewGeneration> generations_;
  std::map<std::string, ViewSending> sending_;
};

}  // namespace desktop::workspace
