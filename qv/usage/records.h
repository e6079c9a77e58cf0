// The plan usage records: the windows, accounts and agents of the report,
// the stored readings under <home>/usage (the status line's and the
// poller's) and their file names.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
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

  bool operator==(const Window&) const = default;
};

// The account a reading belongs to; `label` is a masked e-mail address.
struct AccountInfo {
  std::string id;  // 16 hex digits
  std::string label;
  std::string plan;
};

// One coding agent's reading (for Claude, one configuration profile).
struct Agent {
  std::string agent;
  std::string state;   // "ok", "setup" or "waiting"
  std::string source;  // "statusline", "statusline-off", "poll" or "session-file"
  int64_t observedAt = 0;
  std::string plan;
  std::vector<Window> windows;
  std::optional<AccountInfo> account;
  std::string profile;  // Claude only: the configuration folder's last element
  // Claude only, never written out: the configuration folder of the reading
  // as its record names it.
  std::string configDir;
};

// A stored reading: a status-line record or a poll record.
struct Record {
  std::string agent;  // poll records only
  std::string configDir;
  int64_t observedAt = 0;
  std::string plan;  // poll records only
  std::vector<Window> windows;
  std::optional<AccountInfo> account;
};

nlohmann::ordered_json toJSON(const Window& w);
nlohmann::ordered_json toJSON(const AccountInfo& a);
nlohmann::ordered_json toJSON(const Agent& a);
// A stored reading: agent, configDir, observedAt, plan, windows, account, each
// left out when empty but observedAt and windows (a status-line record has
// no agent and no plan).
nlohmann::ordered_json toJSON(const Record& r);

// A record that reads, parses and holds at least one window.
std::optional<Record> readRecord(const std::string& path);
std::optional<Record> readPoll(const std::string& path);

// Writes a whole record: a temporary file of its own in the same folder
// (0600), renamed over the path. The caller makes the folder (0700).
base::Status writeFile(const std::string& path, std::string_view bytes);

// "default" for an empty folder text, else the first 6 bytes of the SHA-256
// of the cleaned path in hex.
std::string profileKey(std::string_view configDir);
// <state>/usage/claude-<profile key>.json.
std::string claudeFile(const std::string& stateDir, std::string_view configDir);
// poll-claude-<profile key>.json for Claude, poll-<agent>.json otherwise.
std::string pollFile(const std::string& agent, std::string_view configDir, const Env& env);
// <state>/usage.
std::string usageDir(const Env& env);

// Usable poll-claude-*.json records keyed by their configDir text; a later
// file (in byte order) replaces an earlier one of the same folder.
std::map<std::string, Record> polledClaude(const Env& env);

// Claude's entries: one per status-line record (a strictly newer poll of the
// same folder taking its place), then the polls of folders without one;
// each with its profile, account and plan.
std::vector<Agent> readClaude(const Env& env);

// The last path element of a configuration folder; empty for an empty text.
std::string profileOf(std::string_view configDir);

// Marks every window whose reset time is not after now as reset and unused.
void expire(std::vector<Agent>& agents, int64_t now);

}  // namespace qv::usage
