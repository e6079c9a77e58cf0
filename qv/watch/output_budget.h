// How much of a busy pane's output the watcher's control-mode client reads.
// tmux copies every byte a pane prints to each control client, escaped, and
// reads the pane no faster than that client takes it; the watcher needs to
// know that a pane printed and to see its bells, notifications and status
// reports, not every byte of a flood. A pane that prints more than the
// budget within a window is in a flood: it is paused (tmux stops copying it
// to this client alone, drops what it would have copied, and no longer
// reads the pane at this client's pace) and continued a short while later,
// well within the 400 ms that still count as drawing, so the screen reads
// that follow output keep their timing. A continued pane that is still
// flooding is paused again after a little output; one that stays under
// that for a window is out of the flood. Output of a burst under the budget
// is read whole, its last bytes included.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv::watch {

class OutputBudget {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    size_t bytes = 1024 * 1024;              // output a pane may print within a window
    size_t again = 32 * 1024;                // the same, in a flood
    std::chrono::milliseconds window{1000};  // unpaused
    std::chrono::milliseconds pause{250};    // how long a paused pane stays paused
  };

  OutputBudget() = default;
  explicit OutputBudget(Limits limits) : limits_(limits) {}

  // `bytes` of the pane's output came: whether to pause it now (once per
  // pause; output still on its way from a paused pane counts for nothing).
  bool Take(const std::string& pane, size_t bytes, Clock::time_point now);
  // The pane was paused, by us or by tmux (a client that falls behind): it
  // is continued a pause from the first of these.
  void Paused(const std::string& pane, Clock::time_point now);
  // The panes to continue now; they count afresh, as in a flood.
  std::vector<std::string> Due(Clock::time_point now);
  // When the next paused pane is due, if any is paused.
  std::optional<Clock::time_point> NextDue() const;
  bool paused(const std::string& pane) const;

 private:
  struct Pane {
    Clock::time_point since;  // the window's start, or the pause's
    size_t bytes = 0;
    bool paused = false;
    bool flood = false;
  };
  Limits limits_;
  std::unordered_map<std::string, Pane> panes_;
};

}  // namespace qv::watch
