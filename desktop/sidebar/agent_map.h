// The window's agent map: every machine's coding agents as its share last
// reported them (GET /api/agents), and the lookups the agents tree reads:
// an agent by window or pane, a worker's coordinator and its workers, the
// display name of an agent, where a window nests, where calls about an
// agent's orchestration tags go, and the workers whose coordinator is gone.
// Coordinator links come from shares and can go round: every walk here is
// bounded. No element code; UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/core/views/agent_rows.h"
#include "desktop/core/views/worker_tree.h"
#include "desktop/records/agents.h"
#include "desktop/records/machine.h"
#include "desktop/records/sessions.h"
#include "desktop/sidebar/agent_texts.h"
#include "desktop/sidebar/orders.h"

namespace desktop::sidebar {

using AgentList = std::vector<records::AgentPane>;

struct MachineAgentList {
  MachineTarget machine;
  AgentList agents;
};

class AgentMap {
 public:
  // Stores the list for the machine unless the stored one is equal record
  // for record, in order; true when it stored (the caller then rebuilds
  // and redraws).
  bool apply(const MachineTarget& machine, AgentList agents);
  // The machine's list; none before its first reply.
  const AgentList* agents_of(const MachineTarget& machine) const;
  // In the order the machines first answered.
  const std::vector<MachineAgentList>& entries() const { return entries_; }
  // Counts the stores: what was built from the map is current while it is
  // unchanged.
  uint64_t generation() const { return generation_; }

 private:
  std::vector<MachineAgentList> entries_;
  uint64_t generation_ = 0;
};

// The map's lookups by key, built once per change of the map or of the
// machines (the frame asks them for every row).
struct AgentIndex;

// What the lookups read beside the map.
struct AgentWorld {
  const AgentMap* map = nullptr;
  // This machine's slug once its share reported one.
  std::optional<std::string> this_slug;
  std::string this_name;
  const std::vector<records::Machine>* account = nullptr;
  // The stored windows of a session (none when unknown).
  std::function<const std::vector<records::WindowInfo>*(const MachineTarget&, std::string_view)>
      stored_windows;
  // The windows the sidebar lists for a session: none when it is folded.
  std::function<const std::vector<records::WindowInfo>*(const MachineTarget&, std::string_view)>
      listed_windows;
  mutable std::shared_ptr<const AgentIndex> index;
};

core::AgentMachine agent_machine_of(const MachineTarget& m);
MachineTarget machine_target_of(const core::AgentMachine& m);

// This machine when its slug is known and equal, else the account machine
// with that slug, else none.
std::optional<MachineTarget> machine_target_by_slug(const AgentWorld& w, std::string_view slug);

const records::AgentPane* find_agent(const AgentWorld& w, const MachineTarget& m,
                                     std::string_view id);
// The window's agent: the first with orchestration tags, else the first
// team lead, else the first; agents without a name never count.
const records::AgentPane* find_window_agent(const AgentWorld& w, const MachineTarget& m,
                                            std::string_view session, int64_t window);
// Its window's name, else its worker name, else its title, else the pane id.
std::string session_agent_details(const AgentWorld& w, const MachineTarget& m, std::string_view id);

// A worker's coordinator: "%3" on its own machine, "<slug>/%3" on that
// machine (none for an unknown slug); a "/" not followed by "%" is part of
// a pane id.
std::optional<PaneAddress> worker_coordinator(const AgentWorld& w, const MachineTarget& m,
                                              const records::AgentPane& agent);
// The rule of the worker tree, with this world's machines.
core::CoordinatorRule coordinator_rule(const AgentWorld& w);
std::vector<AgentEntry> workers_of_coordinator(const AgentWorld& w, const MachineTarget& m,
                                               std::string_view id);

struct CoordinatorLabel {
  std::string label;
  std::optional<std::string> machine;  // when it runs elsewhere than the worker
  friend bool operator==(const CoordinatorLabel&, const CoordinatorLabel&) = default;
};
std::optional<CoordinatorLabel> worker_coordinator_label(const AgentWorld& w,
                                                         const MachineTarget& m,
                                                         const records::AgentPane& agent);
// Where calls about the agent's orchestration tags go, and its key there.
PaneAddress orch_pane_address(const AgentWorld& w, const MachineTarget& m,
                              const records::AgentPane& agent);

// What making `a` a worker of `b` would be: 0 the same pane, 1 already its
// worker, 2 `b` is under `a`, 3 too deep, 255 allowed. The walk up from `b`
// looks at `coordinators` of them at most; past those it is too deep.
inline constexpr int kMaxAgentsAbove = 4;
uint8_t worker_relation(const AgentWorld& w, const PaneAddress& a, const PaneAddress& b,
                        int coordinators = 32);

// The pane under which the sidebar shows a window, or none (top of its
// session).
std::optional<PaneAddress> window_nest_parent(const AgentWorld& w, const MachineTarget& m,
                                              std::string_view session, int64_t window,
                                              int depth = 0);

// Every known agent: this machine first, then the others by slug.
std::vector<AgentEntry> all_machine_agents(const AgentWorld& w);

struct OrphanEntry {
  AgentEntry worker;
  PaneAddress coordinator;
  // The coordinator of the worker's run on the coordinator's machine.
  std::optional<PaneAddress> run_coordinator;
};
// Workers whose coordinator runs on another, known machine that has no
// such pane; by the worker machine's slug, then pane id; each with its
// run's coordinator.
std::vector<OrphanEntry> orphaned_remote_workers(const AgentWorld& w);
// The same, found once per change of the map or of the machines.
const std::vector<OrphanEntry>& remote_orphans(const AgentWorld& w);
std::optional<PaneAddress> find_run_coordinator(const std::vector<AgentEntry>& agents,
                                                const records::AgentPane& worker,
                                                const MachineTarget& m);

// The rows the graph view draws: every machine but `m`, by slug; this
// machine only once its slug is known.
std::vector<core::MachineAgents> collect_machine_agents(const AgentWorld& w, const MachineTarget& m,
                                                        bool this_online);

// The label table: account slugs to names, "<slug>/<id>" to
// "<machine> · <agent>".
std::map<std::string, std::string> agent_labels(const AgentWorld& w);

// The agent's workers as tree nodes (depth 4, every agent once).
struct AgentNode {
  MachineTarget machine;
  const records::AgentPane* agent = nullptr;
  std::vector<AgentNode> children;
};
std::vector<AgentNode> agent_children(const AgentWorld& w,
                                      const std::vector<core::AgentEntry>& entries,
                                      const MachineTarget& m, const records::AgentPane& agent);
// The flat copy the worker tree walks.
std::vector<core::AgentEntry> worker_tree_entries(const AgentWorld& w);

// The lead's members (team_members_of_lead over its machine's list), kept
// per change of the map for the lead's own record; a copy of a record is
// answered afresh.
std::shared_ptr<const std::vector<TeamMember>> lead_team_members(const AgentWorld& w,
                                                                 const MachineTarget& m,
                                                                 const records::AgentPane& lead);

// Whether a leading worker (a worker with workers of its own), and how many.
std::pair<bool, size_t> worker_team_count(const AgentWorld& w, const MachineTarget& m,
                                          const records::AgentPane& agent);

// "claude · build · window 2 · ⑂ wt": the caption under a window row; none
// without an agent.
std::optional<std::string> window_caption(const AgentWorld& w, const MachineTarget& m,
                                          std::string_view session, int64_t window,
                                          std::string_view name);

}  // namespace desktop::sidebar
