// The window's part that owns the desktop program's updates: the notice the
// tab strip's badge shows, the checks in a row that failed, the update
// loop's timer, and the flows that change them (desktop_updates.cpp): the
// loop's passes, the check on demand, the badge's click and the
// self-update it starts, whose phases the notice follows until the new
// program starts. What it needs of the window comes through
// `UpdateWindow`; where releases come from and how the new program starts
// are handed in once. The strip only reads the notice.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "desktop/core/update/self_update.h"
#include "desktop/core/update/update_check.h"
#include "desktop/ui/task.h"
#include "desktop/workspace/desktop_update.h"
#include "desktop/workspace/part_reach.h"
#include "desktop/workspace/window_faces.h"

namespace desktop::workspace {

class DesktopUpdates;
class WindowFiles;
class WindowTabs;

class DesktopUpdates {
 public:
  explicit DesktopUpdates(PartReach<UpdateWindow> reach) : reach_(reach) {}

  // Where releases come from, the program's folder and how the new program
  // starts (none: the installed program's folder, a detached start).
  void configure(core::UpdateSource source, std::function<base::Result<std::string>()> app_folder,
                 std::function<base::Status(const std::string&)> start_new_version);

  const DesktopUpdate& notice() const { return notice_; }
  // The checks in a row that could not read the version file.
  uint32_t failures() const { return failures_; }

  // A pass of the loop after `wait` (when autoUpdate allows and the window
  // keeps its files), and the next one after it, by the failures counted
  // then.
  void schedule_pass(std::chrono::milliseconds wait, WorkspaceCx& cx);
  // A check of the site: asked for (CheckForUpdates), or the loop's; none
  // while an update runs.
  void check(bool manual, WorkspaceCx& cx);
  // A check's answer: the nudge's switched-off features, then the notice.
  void apply_check(core::UpdateCheck check, bool manual, WorkspaceCx& cx);
  // The badge's click: a final notice goes, an offer starts the update.
  void click_badge(WorkspaceCx& cx);
  // The self-update's answer: the window's files are written and the new
  // program starts (the window quits), or the notice says why not.
  void apply_self_update(UpdateWindow& window, const std::string& version,
                         base::Result<std::string> answer, WorkspaceCx& cx);

 private:
  void show(DesktopUpdate notice, WorkspaceCx& cx);
  void start_self_update(WorkspaceCx& cx);

  PartReach<UpdateWindow> reach_;
  core::UpdateSource source_;
  std::function<base::Result<std::string>()> app_folder_;
  std::function<base::Status(const std::string&)> start_new_version_;
  DesktopUpdate notice_;
  uint32_t failures_ = 0;
  ui::Task timer_;
};

}  // namespace desktop::workspace
