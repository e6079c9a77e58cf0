// The graph of a multiplexer session's agents: every agent pane as a node,
// linked to the panes that started it or that it leads (orchestration
// parents and workers, Claude agent-team leads and teammates), with nodes
// for teammates without a pane of their own and for a pane's subagents.
// Built from copies of the served panes; pure.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/wire/graph.h"
#include "qv/watch/records.h"

namespace qv::watch {

struct GraphNode {
  std::string ID, Kind, Agent, Label, Detail, State;
  int64_t Since = 0;
  std::optional<int> Window;
  std::string WindowName;
  std::optional<int> Pane;
  std::string Role, Team, Parent;
  int64_t StartedAt = 0;
  std::optional<int64_t> EndedAt;
  std::string Run;
  bool Done = false;
  std::string Summary, Worktree, Fan, Session;
  std::optional<watch::OrchTeam> OrchTeam;
  bool Adopted = false;
  std::string About, Brief, BriefState;
  int64_t BriefAt = 0;
  bool operator==(const GraphNode&) const = default;
};

// Declared with the desktop's reader (base/wire/graph.h).
using GraphEdge = base::wire::GraphEdge;

struct Graph {
  int64_t seq = 0;
  std::string session;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
};

using GraphSummary = base::wire::GraphSummaryOf<base::wire::GraphShare>;

void to_json(ojson& j, const GraphNode& n);
// The same JSON back: "team" as an object fills OrchTeam, as a text Team.
bool fromJSON(const nlohmann::json& j, GraphNode& n);
void to_json(ojson& j, const Graph& g);

// The graph of one session over the listed panes (seq 0).
Graph BuildGraph(const std::string& session, const std::vector<Pane>& panes);
// One summary per session whose graph has an edge, by session name.
std::vector<GraphSummary> Graphs(const std::vector<Pane>& panes);
// The short name of a pane in the graph.
std::string paneLabel(const Pane& p);

// A pane's orchestration tags as the poll reads them, for markOrchTeams.
struct OrchRef {
  std::string id;
  std::optional<Orch>* orch;
};
// Marks coordinator panes (in a run, named as parent by other panes) with
// their run and the size of their team.
void markOrchTeams(const std::vector<OrchRef>& panes);

}  // namespace qv::watch
