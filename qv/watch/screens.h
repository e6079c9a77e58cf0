// The panes' output and screens: output bytes scanned for status reports
// and attention, captures scheduled and read, a screen's reading moving the
// pane's prompt, state and turn, and the hold of turn reports until the
// screen is quiet. Private to the watcher but for `Printed`.
//
// Lock rules: everything it changes is the watcher's record, under its
// lock; captures (tmux commands) run without it, and the output signal that
// wakes a waiting answer has a lock of its own, taken before the record's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "qv/watch/lock.h"
#include "qv/watch/osc.h"
#include "qv/watch/records.h"

namespace qv::watch {

class PaneBook;
class PanePrompts;
struct PaneRecord;

class PaneScreens {
 public:
  // `listSoon` asks the watch loop for a listing (never waits).
  PaneScreens(PaneBook& book, PanePrompts& prompts, std::function<void()> listSoon);
  PaneScreens(const PaneScreens&) = delete;
  PaneScreens& operator=(const PaneScreens&) = delete;

  // Output bytes of a pane, from its control-mode client.
  void Output(const std::string& pane, std::string_view bytes);
  // Some of a pane's output went unread (its client paused it): a sequence
  // that was under way is not read across the gap.
  void OutputGap(const std::string& pane);
  // How many output lines of the pane its client has read (0: unknown pane).
  uint64_t Printed(const std::string& pane);

  // For the watcher's parts: a capture after `delay` (replacing a pending
  // one); the screen read now (capture.h) and what it shows taken in; a
  // held turn report's check.
  void scheduleCapture(const Locked& l, PaneRecord& ps, std::chrono::milliseconds delay);
  void captureNow(const std::string& pane);
  void holdTick(const std::string& pane);
  // The pane's record goes: what the screens keep of its output goes too.
  void forget(const Locked& l, const std::string& pane);

 private:
  // What the screens keep of a pane's output beside its record: the
  // scanner of its status reports, the lines its client read, when it last
  // printed, since when its output waits for a capture, and since when a
  // question drawn while it printed has not settled.
  struct PaneOutput {
    OscScanner osc;
    uint64_t printed = 0;
    std::optional<TimePoint> lastOutput, pendingSince, unsettled;
  };

  void analyze(const std::string& pane, const std::string& screen);

  PaneBook& book_;
  PanePrompts& prompts_;
  // Called when a pane no listing found prints.
  const std::function<void()> listSoon_;
  // The quiet spells (watcher.h): one that ends a hook-driven turn, one
  // that releases a held turn report.
  const std::chrono::milliseconds quietTurn_, quietHold_;
  // By pane id, for the panes the record holds (never more).
  Guarded<std::map<std::string, PaneOutput>> outputs_;
};

}  // namespace qv::watch
