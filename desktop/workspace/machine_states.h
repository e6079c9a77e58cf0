// The window's part that owns what it last heard of each machine's qv: its
// version (kept until asked again after an upgrade) and its terminal-slot
// counts, and whether it answered. The poll and the machine checks
// (poll.cpp, machine_health.cpp) hand their answers here; the status bar,
// the tabs and the sidebar read this face and change nothing.
#pragma once

#include <optional>
#include <vector>

#include "desktop/records/ptys.h"
#include "desktop/records/version.h"
#include "desktop/workspace/saved_panes.h"

namespace desktop::workspace {

// What the window last heard of a machine's qv: its version and health,
// and whether it answered.
struct MachineState {
  SavedTarget target;
  std::optional<records::VersionReply> version;
  std::optional<records::HealthReply> health;
  bool online = false;
  // The version was read over a minute ago: kept for what it offers, asked
  // again before a task relies on it.
  bool version_stale = false;
};

class MachineStates {
 public:
  const std::vector<MachineState>& all() const { return states_; }
  // The machine's last version heard, however old: what the window shows
  // of it stands until the machine answers otherwise.
  const records::VersionReply* last_version(const SavedTarget& target) const;
  // The version when it was read within the last minute.
  std::optional<records::VersionReply> known_version(const SavedTarget& target) const;
  std::optional<records::Ptys> ptys(const SavedTarget& target) const;

  // A version answer: the machine answered with it (it is fresh now), or
  // did not answer at all (its last version stays).
  void note_version(const SavedTarget& target, records::VersionReply version);
  void note_unanswered(const SavedTarget& target);
  // Every version is read again before a task relies on it (after an
  // upgrade, and once a minute).
  void mark_versions_stale();

  // The machine's terminal-slot counts, stored or (none) removed; whether
  // what the window shows changed.
  bool set_ptys(const SavedTarget& target, std::optional<records::Ptys> ptys);
  // The counts a terminal's panel read, stored as they are.
  void put_ptys(const SavedTarget& target, std::optional<records::Ptys> ptys);
  // Only the machines looked at keep their counts; whether any went.
  bool keep_health_of(const std::vector<SavedTarget>& targets);

 private:
  // The machine's record, made unanswered the first time it is asked.
  MachineState& of(const SavedTarget& target);
  const MachineState* find(const SavedTarget& target) const;

  std::vector<MachineState> states_;
};

}  // namespace desktop::workspace
