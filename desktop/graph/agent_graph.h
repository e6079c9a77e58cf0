// The merged agent graph: a share's own graph extended with the agents of
// the account's other online machines that work for its panes, and the
// coordinators elsewhere that its panes work for; the lookups the graph
// view draws with, and the adoption rules its drop tips give. Pure data
// work; the only shared state read is the display-name registry.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/core/views/agent_rows.h"
#include "desktop/records/graph.h"
#include "desktop/records/orch.h"
#include "desktop/sidebar/adoption.h"

namespace desktop::graph {

using core::MachineAgents;
using records::Graph;
using records::GraphEdge;
using records::GraphNode;

// How many levels of another machine's workers hang below one local pane.
inline constexpr int kRemoteLevels = 4;

Graph build_agent_graph(const Graph& share, std::string_view graph_machine,
                        const std::vector<MachineAgents>& rows);
GraphNode pane_node(const MachineAgents& row, const records::AgentPane& pane, std::string parent);
void add_subagent_nodes(Graph& g, std::set<std::string>& seen, const MachineAgents& row,
                        const records::AgentPane& pane, const std::string& node_id);
void push_unique_edge(Graph& g, std::string from, std::string to, std::string kind);

std::vector<std::string> local_pane_ids(const std::vector<GraphNode>& nodes);
std::vector<const MachineAgents*> other_online_machines(const std::vector<MachineAgents>& rows,
                                                        std::string_view graph_machine);
std::vector<const records::AgentPane*> teammates_except(const MachineAgents& row,
                                                        const records::AgentPane& lead);
// Duplicates kept, in node order.
std::vector<std::string> local_run_ids(const std::vector<GraphNode>& nodes);

const GraphNode* find_node(const Graph& g, std::string_view id);
std::string node_label(const Graph* g, std::string_view id);
std::string node_session(const Graph* g, const std::map<std::string, std::string>& node_sessions,
                         std::string_view own_session, std::string_view id);
std::optional<std::string> node_machine(const Graph* g, std::string_view id);
// "Brief asked", "Brief: <first non-blank line>", or none.
std::optional<std::string> brief_state_label(std::string_view brief, std::string_view state);
// Whether the first "/" of a parent text is followed by "%": a pane of a machine.
bool is_pane_reference(std::string_view parent);

// Column slots of a tree: leaves take the counter, a parent the mean of its
// first and last child. A visited id keeps the slot it has (0 when none
// yet), which cuts cycles; the walk is an explicit stack, never recursion.
struct LayoutEntry {
  float slot = 0;
  uint32_t depth = 0;
};
float layout_slots(const std::string& root,
                   const std::map<std::string, std::vector<std::string>>& children, float& counter,
                   std::map<std::string, LayoutEntry>& placed, std::set<std::string>& visited);

// Refusals of an adoption, in the order they are tested, and their texts:
// the sidebar's.
using Refusal = sidebar::AdoptionVerdict;
using sidebar::adoption_refusal_message;
inline constexpr int kMaxAbove = sidebar::kMaxAgentsAbove;

struct DropTip {
  std::string text;
  bool ok = false;
  friend bool operator==(const DropTip&, const DropTip&) = default;
};
// The tip for dropping pane `a` on pane `b` (labels from node_label).
DropTip drop_tip(const Graph& g, std::string_view a, std::string_view b);

// "{} is now a worker of {}, with its conversation so far." and what the
// answer says of who was told.
std::string agent_busy_note(const records::Adopted& answer, std::string_view worker,
                            std::string_view coordinator, std::string_view worker_pane);

}  // namespace desktop::graph
