/*
 * Keeps one record per machine in a flat list searched by target. Answers are written through
 * `of`, which adds a missing record, while the readers go through `find` and get nothing for a
 * machine not yet recorded. A stale or unanswered version stays stored, so `last_version` still
 * gives it when `known_version` does not.
 */
#include "desktop/workspace/machine_states.h"

#include <algorithm>

namespace desktop::workspace {

const MachineState* MachineStates::find(const SavedTarget& target) const {
  for (const auto& m : states_)
    if (m.target == target) return &m;
  return nullptr;
}

MachineState& MachineStates::of(const SavedTarget& target) {
  for (auto& m : states_)
    if (m.target == target) return m;
  // Growing the list can move the records, so a reference from `of` or a pointer from
  // `last_version` must not be kept across this call.
  states_.push_back({target, std::nullopt, std::nullopt, false});
  return states_.back();
}

const records::VersionReply* MachineStates::last_version(const SavedTarget& target) const {
  const MachineState* m = find(target);
  return m && m->version ? &*m->version : nullptr;
}

std::optional<records::VersionReply> MachineStates::known_version(const SavedTarget& target) const {
  const MachineState* m = find(target);
  if (m && m->version && !m->version_stale) return m->version;
  return std::nullopt;
}

std::optional<records::Ptys> MachineStates::ptys(const SavedTarget& target) const {
  const MachineState* m = find(target);
  if (m && m->health) return m->health->ptys;
  return std::nullopt;
}

void MachineStates::note_version(const SavedTarget& target, records::VersionReply version) {
  MachineState& m = of(target);
  m.online = true;
  m.version = std::move(version);
  m.version_stale = false;
}

void MachineStates::note_unanswered(const SavedTarget& target) {
  of(target).online = false;
}

uint64_t MachineStates::ask_check(const SavedTarget& target) {
  return ++of(target).checks_asked;
}

// With checks 1 and 2 asked and 2 answered first, `check_taken` is 2 and the answer of 1 is
// refused. The same number passes again.
bool MachineStates::take_check(const SavedTarget& target, uint64_t n) {
  MachineState& m = of(target);
  if (n < m.check_taken) return false;
  m.check_taken = n;
  return true;
}

void MachineStates::mark_versions_stale() {
  for (auto& m : states_) m.version_stale = true;
}

bool MachineStates::set_ptys(const SavedTarget& target, std::optional<records::Ptys> ptys) {
  MachineState& m = of(target);
  std::optional<records::Ptys> old = m.health ? m.health->ptys : std::nullopt;
  if (!ptys) {
    m.health.reset();
    // True only if counts were held: dropping a health record without counts changes nothing
    // shown.
    return old.has_value();
  }
  if (old == ptys) return false;
  m.health = records::HealthReply{std::move(ptys)};
  return true;
}

void MachineStates::put_ptys(const SavedTarget& target, std::optional<records::Ptys> ptys) {
  MachineState& m = of(target);
  // Storing none still leaves a health record, which `ptys` reads as no counts.
  if (!m.health) m.health = records::HealthReply{};
  m.health->ptys = std::move(ptys);
}

bool MachineStates::keep_health_of(const std::vector<SavedTarget>& targets) {
  bool gone = false;
  for (auto& m : states_)
    if (std::find(targets.begin(), targets.end(), m.target) == targets.end() && m.health) {
      m.health.reset();
      gone = true;
    }
  return gone;
}

}  // namespace desktop::workspace
