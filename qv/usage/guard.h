// The usage guard: judges whether an agent's weekly plan limit runs faster
// than the week or is nearly out, so that a goal's loop can be stopped.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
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

// The verdict for an agent from the stored readings. For Claude the entry is
// the one of the configuration folder (CLAUDE_CONFIG_DIR as set; empty for
// the default), matched by its cleaned path: two folders that share a last
// element never judge each other's limits.
GuardVerdict GuardFor(const GuardConfig& cfg, const std::string& agent,
                      const std::string& configDir, const Env& env);

// Turns the guard on or off, keeping the per-agent limits.
base::Status SetGuard(bool on, const Env& env);

// One row of the guard's report.
struct GuardAgent {
  std::string agent, profile;
  std::string state;  // "nodata", "stop" or "go"
  std::string reason;
  std::optional<double> left, timeLeft;
  double m = 0.1, floor = 0.1;
  bool guarded = false;
};

struct GuardReport {
  bool on = false;
  std::vector<GuardAgent> agents;
};

// What the guard would do with each entry of the report, on or off.
GuardReport GuardStatus(bool on, const GuardConfig& limits, const std::vector<Agent>& agents,
                        const std::vector<int>& levels, int64_t now);

nlohmann::ordered_json toJSON(const GuardReport& r);

}  // namespace qv::usage
