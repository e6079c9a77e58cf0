// The usage guard: judges whether an agent's weekly plan limit runs faster
// than the week or is nearly out, so that a goal's loop can be stopped.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "qv/usage/env.h"
#include "qv/usage/records.h"

namespace qv::usage {

// Per-agent limits as written in guard.json; absent or out-of-range values
// fall back to 0.1 when applied.
struct GuardLimits {
  std::optional<double> m;
  std::optional<double> floor;
};

// <home>/usage/guard.json.
struct GuardConfig {
  bool on = false;
  std::map<std::string, GuardLimits> agents;
};

struct GuardVerdict {
  std::string Agent;
  std::string Profile;
  bool Stop = false;
  bool NoData = false;
  std::string Reason;
  double Left = 0;
  double TimeLeft = 0;
  double M = 0.1;
  double Floor = 0.1;
};

std::string guardPath(const Env& env);

// The settings; a missing or unreadable file is off without limits.
GuardConfig ReadGuard(const Env& env);

// The limits applied to an agent: its entry's values within range, else 0.1.
struct AppliedLimits {
  double m = 0.1;
  double floor = 0.1;
};
AppliedLimits limitsFor(const GuardConfig& cfg, const std::string& agent);

// One judgement of an entry at `now` (Unix ms).
GuardVerdict Judge(int64_t now, AppliedLimits limits, const Agent& entry);

// The verdict for an agent and (for Claude) a profile, from the stored readings.
GuardVerdict GuardFor(const GuardConfig& cfg, const std::string& agent, const std::string& profile,
                      const Env& env);

}  // namespace qv::usage
