// The window's part that owns what it last heard of each machine's qv: its
// version (kept until asked again after an upgrade) and its terminal-slot
// counts, and whether it answered; and the checks that ask them
// (machine_health.cpp): a machine's version, the health of the machines
// the window looks at, and a pane's machine when its terminal finds no
// free terminal. What the checks need of the window comes through
// `MachineWindow`; the status bar, the tabs and the sidebar read this face
// and change nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/records/ptys.h"
#include "desktop/records/version.h"
#include "desktop/terminal/session/share_session.h"
#include "desktop/workspace/known_machines.h"
#include "desktop/workspace/part_reach.h"
#include "desktop/workspace/saved_panes.h"
#include "desktop/workspace/window_faces.h"

namespace desktop::core {
struct LocalShare;
}

namespace desktop::workspace {

class MachineStates;
class QvUpdates;
struct TermPane;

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
  // The checks asked of it, and the latest of them whose answer was taken:
  // an answer that comes after a later one's is stale and is dropped.
  uint64_t checks_asked = 0;
  uint64_t check_taken = 0;
};

class MachineStates {
 public:
  explicit MachineStates(PartReach<MachineWindow> reach) : reach_(reach) {}

  // The checks, from the window `win`; every failure is silent. The
  // machine's version unless it is known: whether it answered, and what.
  void ask_version(MachineWindow& win, const SavedTarget& target, WorkspaceCx& cx);
  // The version (unless known) and, of a share that counts terminal slots,
  // the health of each machine looked at; only those keep their counts.
  void check_looked_at(MachineWindow& win, WorkspaceCx& cx);
  // A share pane's terminal found no free terminal: its machine's counts,
  // read now, go into the view's panel and the machine's record.
  void check_terminal_slots(MachineWindow& win, const TermPane& pane, WorkspaceCx& cx);

  const std::vector<MachineState>& all() const { return states_; }
  // The machine's last version heard, however old: what the window shows
  // of it stands until the machine answers otherwise.
  const records::VersionReply* last_version(const SavedTarget& target) const;
  // The version when it was read within the last minute.
  std::optional<records::VersionReply> known_version(const SavedTarget& target) const;
  std::optional<records::Ptys> ptys(const SavedTarget& target) const;
  // The machine's last version answer (this machine's share's while found).
  std::optional<records::VersionReply> version_of(const MachineWindow& win,
                                                  const SavedTarget& target) const;
  std::optional<records::VersionReply> version_of(const core::LocalShare* here,
                                                  const SavedTarget& target) const;
  // Whether role edits reach the machine's share: its version keeps briefs
  // (this machine's share's, while it is found; none otherwise).
  bool keeps_roles(const core::LocalShare* here, const SavedTarget& target) const;
  // Whether the machine serves its vault page (this machine: its share
  // says so, or the machine vault's index is here).
  bool serves_vault_page(const MachineWindow& win, const SavedTarget& target) const;

  // The answer of the check of the qv inside the app (started last by each
  // start): logged, kept and shown under this machine while it holds.
  void apply_app_qv_check(std::optional<std::string> warning, WorkspaceCx& cx);
  const std::optional<std::string>& app_qv_warning() const { return app_qv_warning_; }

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
  // A check of the machine begins: its number.
  uint64_t ask_check(const SavedTarget& target);
  // Whether the answer of check `n` is the latest heard (and now taken).
  bool take_check(const SavedTarget& target, uint64_t n);
  const MachineState* find(const SavedTarget& target) const;

  PartReach<MachineWindow> reach_;
  std::vector<MachineState> states_;
  std::optional<std::string> app_qv_warning_;
};

}  // namespace desktop::workspace
