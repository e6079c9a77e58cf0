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

// Declared with the share's (base/wire/graph.h); the desktop requires its id.
struct GraphNode : base::wire::GraphNodeOf<NodeTeam> {
  // Filled by the graph view for agents of other machines; no reply holds them.
  std::string remoteMachine;
  std::string remoteMachineName;
  friend bool operator==(const GraphNode&, const GraphNode&) = default;
};

template <>
struct Decl<GraphNode> {
  static constexpr std::string_view name = "GraphNode";
  static constexpr auto fields =
      std::apply([](const auto&... f) { return record_fields(f...); },
                 base::wire::graph_node_client_fields<base::wire::GraphNodeNames<GraphNode>>());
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
  static constexpr auto fields = std::apply([](const auto&... f) { return record_fields(f...); },
                                            base::wire::graph_fields<Graph>());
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
