// The records the share serves at /api/agents and in its stream: a pane
// (with its turn, subagents, teammates, team and orchestration tags), the
// summary of a session and the snapshot of them all. Their JSON keys and
// their order are what clients read.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "qv/watch/osc.h"

namespace qv::watch {

using ojson = nlohmann::ordered_json;
using TimePoint = std::chrono::system_clock::time_point;

// ---- records served by /api/agents (keys and order bind) ----

struct Turn {
  int64_t startedAt = 0;
  int64_t durationMs = 0;
  bool operator==(const Turn&) const = default;
};

struct SubagentItem {
  std::string id, type, description;
  std::string state;  // "running", "done" or "lost"
  int64_t startedAt = 0;
  std::optional<int64_t> endedAt;
  bool operator==(const SubagentItem&) const = default;
};

struct Subagents {
  int running = 0, done = 0, lost = 0;
  std::vector<SubagentItem> items;
  bool operator==(const Subagents&) const = default;
};

struct Teammate {
  std::string name, state;
  bool operator==(const Teammate&) const = default;
};

struct Team {
  std::string name, role, member, leadPane;
  bool ended = false;
  bool operator==(const Team&) const = default;
};

struct OrchTeam {
  std::string Run;
  int Members = 0;
  bool operator==(const OrchTeam&) const = default;
};

// A pane's orchestration tags, read from its pane options.
struct Orch {
  std::string Run, Role, Parent, Name, Task;
  bool Done = false;
  std::string Summary, Worktree, Fan, InRun;
  std::optional<OrchTeam> Team;
  bool Adopted = false;
  std::string About, Brief, BriefState;
  int64_t BriefAt = 0;
  bool operator==(const Orch&) const = default;
};

struct Pane {
  std::string id, session;
  int window = 0;
  std::string windowName;
  int pane = 0;
  std::string agent, command, icon, title;
  std::string state = "unknown";
  std::string phase = "main";
  int64_t since = 0;
  int64_t submitted = 0;
  std::optional<Turn> turn;
  std::optional<int64_t> lastTurnMs;
  Subagents subagents;
  std::vector<Teammate> teammates;
  std::optional<Team> team;
  ojson prompt = nullptr;  // the open prompt record, or null
  std::string source;
  std::optional<Report> report;
  std::optional<Orch> orch;
  bool operator==(const Pane&) const = default;
};

struct SubagentCount {
  int running = 0, done = 0;
  bool operator==(const SubagentCount&) const = default;
};

struct SessionSummary {
  std::string name;
  std::string state = "unknown";
  int working = 0, waiting = 0, delegated = 0;
  std::string phase = "main";
  int done = 0, error = 0, idle = 0;
  SubagentCount subagents;
  int64_t since = 0;
  int teamEnded = 0;
  bool operator==(const SessionSummary&) const = default;
};

struct Snapshot {
  int64_t seq = 0;
  int64_t at = 0;
  std::map<std::string, bool> hooks;
  std::optional<std::map<std::string, std::string>> hookState;
  std::optional<ojson> hookSets;
  std::vector<SessionSummary> sessions;
  std::vector<Pane> panes;
  bool operator==(const Snapshot&) const = default;
};

void to_json(ojson& j, const Turn& t);
void to_json(ojson& j, const SubagentItem& s);
void to_json(ojson& j, const Subagents& s);
void to_json(ojson& j, const Teammate& t);
void to_json(ojson& j, const Team& t);
void to_json(ojson& j, const OrchTeam& t);
void to_json(ojson& j, const Orch& o);
void to_json(ojson& j, const Pane& p);
void to_json(ojson& j, const SessionSummary& s);
void to_json(ojson& j, const Snapshot& s);

// What a finished turn's report tells of its subagents.
struct TurnSubagents {
  int Done = 0, Lost = 0;
};

// One session summary per session name, sorted by name.
std::vector<SessionSummary> Summarize(const std::vector<Pane>& panes);

}  // namespace qv::watch
