// Claude Code's stored plan-limit readings under <home>/usage: the status
// line's records and the poller's. Only what the usage guard judges is read
// (windows and when they were seen); accounts and plans are left out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/usage/env.h"

namespace qv::usage {

// One plan limit.
struct Window {
  std::string id;
  std::string kind;  // "session", "weekly", "spend" or "other"
  std::string label;
  int64_t minutes = 0;
  double usedPercent = 0;
  int64_t resetsAt = 0;  // Unix ms; 0 when unknown
  bool reset = false;    // the reset time has passed since the reading
};

// One coding agent's reading (for Claude, one configuration profile).
struct Agent {
  std::string agent;
  std::string state;   // "ok", "setup" or "waiting"
  std::string source;  // "statusline", "poll", ...
  int64_t observedAt = 0;
  std::vector<Window> windows;
  std::string profile;  // Claude only: the configuration folder's last element
};

// A stored reading: a status-line record or a poll record.
struct Record {
  std::string agent;  // poll records only
  std::string configDir;
  int64_t observedAt = 0;
  std::vector<Window> windows;
};

// A record that reads, parses and holds at least one window.
std::optional<Record> readRecord(const std::string& path);
std::optional<Record> readPoll(const std::string& path);

// Usable poll-claude-*.json records keyed by their configDir text; a later
// file (in byte order) replaces an earlier one of the same folder.
std::map<std::string, Record> polledClaude(const Env& env);

// Claude's entries: one per status-line record (a strictly newer poll of the
// same folder taking its place), then the polls of folders without one.
std::vector<Agent> readClaude(const Env& env);

// The last path element of a configuration folder; empty for an empty text.
std::string profileOf(std::string_view configDir);

// Marks every window whose reset time is not after now as reset and unused.
void expire(std::vector<Agent>& agents, int64_t now);

}  // namespace qv::usage
