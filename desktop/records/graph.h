// The graph of one session's agents and their handoffs
// (GET /api/graph?session=) and the list of sessions that have one
// (GET /api/graph).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/wire/agents.h"
#include "base/wire/graph.h"
#include "desktop/records/list_bound.h"
#include "desktop/records/record.h"

namespace desktop::records {

// The pane leads an orchestration run's team, declared with the share's
// (base/wire/agents.h). Read only from a buffered value: an object of `run`
// and `members`, or an array of at most those two.
using TeamLead = base::wire::TeamLead;

// A node's team: none, the name of its agent's team, or a run's lead. Read
// by trying those shapes in turn on a buffered copy of the value.
using NodeTeam = std::variant<std::monostate, std::string, TeamLead>;

bool read(JsonReader& r, NodeTeam& out);
// A team lead from a buffered value; a failure has no position.
base::Result<TeamLead> read_team_lead_buffered(const Content& v);

struct GraphNode {
  std::string id;
  std::string kind;  // "pane", "teammate" or "subagent"
  std::string agent;
  std::string label;
  std::string detail;
  std::string state;
  int64_t since = 0;
  std::optional<int64_t> window;
  std::string windowName;
  std::optional<int64_t> pane;
  std::string role;
  NodeTeam team;
  std::string parent;
  int64_t startedAt = 0;
  std::optional<int64_t> endedAt;
  std::string run;
  bool done = false;
  std::string summary;
  std::string worktree;
  std::string fan;
  std::string session;
  bool adopted = false;
  std::string about;
  std::string brief;
  std::string briefState;
  int64_t briefAt = 0;  // Unix seconds
  // Filled by the graph view for agents of other machines; no reply holds them.
  std::string remoteMachine;
  std::string remoteMachineName;
  friend bool operator==(const GraphNode&, const GraphNode&) = default;
};

template <>
struct Decl<GraphNode> {
  static constexpr std::string_view name = "GraphNode";
  static constexpr auto fields = record_fields(
      required("id", &GraphNode::id), defaulted("kind", &GraphNode::kind),
      defaulted("agent", &GraphNode::agent), defaulted("label", &GraphNode::label),
      defaulted("detail", &GraphNode::detail), defaulted("state", &GraphNode::state),
      defaulted("since", &GraphNode::since), optional_defaulted("window", &GraphNode::window),
      defaulted("windowName", &GraphNode::windowName), optional_defaulted("pane", &GraphNode::pane),
      defaulted("role", &GraphNode::role), defaulted("team", &GraphNode::team),
      defaulted("parent", &GraphNode::parent), defaulted("startedAt", &GraphNode::startedAt),
      optional_defaulted("endedAt", &GraphNode::endedAt), defaulted("run", &GraphNode::run),
      defaulted("done", &GraphNode::done), defaulted("summary", &GraphNode::summary),
      defaulted("worktree", &GraphNode::worktree), defaulted("fan", &GraphNode::fan),
      defaulted("session", &GraphNode::session), defaulted("adopted", &GraphNode::adopted),
      defaulted("about", &GraphNode::about), defaulted("brief", &GraphNode::brief),
      defaulted("briefState", &GraphNode::briefState), defaulted("briefAt", &GraphNode::briefAt));
};

// Declared with the share's (base/wire/graph.h).
using GraphEdge = base::wire::GraphEdge;

struct Graph {
  std::string session;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  friend bool operator==(const Graph&, const Graph&) = default;
};

template <>
struct Decl<Graph> {
  static constexpr std::string_view name = "Graph";
  static constexpr auto fields =
      record_fields(defaulted("session", &Graph::session), defaulted("nodes", &Graph::nodes),
                    defaulted("edges", &Graph::edges));
};

using GraphSummary = base::wire::GraphSummaryOf<base::wire::GraphClient>;

template <>
struct ListBound<GraphSummary> {
  static constexpr size_t max = kRunningListMax;
};

inline size_t match_graph_node_key(std::string_view key) {
  return match_key<GraphNode>(key);
}

}  // namespace desktop::records
