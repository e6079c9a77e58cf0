// The window's part that owns what every machine last reported of its
// agents: the map of their lists, this machine's tallies and open questions
// by session, and the lookups' view of them with the worker tree built from
// it (rebuilt when the map, this machine's slug or the account's machines
// change); and the refreshes that read the lists (agents.cpp). What it
// needs of the window comes through `AgentsWindow`; the sidebar's flows
// ask the window for a refresh after an orchestration step; the sidebar,
// the pane bars and the graph tabs only read it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "desktop/core/views/worker_tree.h"
#include "desktop/records/agents.h"
#include "desktop/records/machine.h"
#include "desktop/records/sessions.h"
#include "desktop/sidebar/agent_map.h"
#include "desktop/sidebar/agent_texts.h"
#include "desktop/workspace/known_machines.h"
#include "desktop/workspace/part_reach.h"
#include "desktop/workspace/window_faces.h"

namespace desktop::core {
struct LocalShare;
}  // namespace desktop::core
namespace desktop::ui {
class App;
}  // namespace desktop::ui

namespace desktop::workspace {

class WindowAgents;
class WindowTabs;

class WindowAgents {
 public:
  using Agents = std::vector<records::AgentPane>;
  using Tallies = std::unordered_map<std::string, std::vector<sidebar::AgentTally>>;

  explicit WindowAgents(PartReach<AgentsWindow> reach) : reach_(reach) {}

  // The refreshes (agents.cpp), from the window `win`: this machine's
  // list (with the poll), another machine's (when its sessions are read
  // and after an orchestration step touched it; a failure keeps its last
  // list), and, when `asked`, every machine's that the sidebar shows, or
  // every one while a graph tab is open.
  void refresh_local(AgentsWindow& win, WorkspaceCx& cx);
  void refresh_machine(AgentsWindow& win, const sidebar::MachineTarget& machine, WorkspaceCx& cx);
  void refresh_all(AgentsWindow& win, bool asked, WorkspaceCx& cx);
  // Once a second: a redraw while a subagent runs.
  void running_redraw_tick(WorkspaceCx& cx) const;

  const sidebar::AgentMap& map() const { return map_; }
  const Tallies& tallies() const { return tallies_; }
  const sidebar::QuestionMap& questions() const { return questions_; }

  // The lookups' view of the window (valid until the window changes), with
  // a session's windows as the poll stored them and as the sidebar lists
  // them (none while the session is folded; the focused pane's own when it
  // shows the session).
  using WindowsOf = decltype(sidebar::AgentWorld::stored_windows);
  const sidebar::AgentWorld& world(const AgentsWindow& win, WindowsOf stored,
                                   WindowsOf listed) const;
  // The agent's workers as tree nodes, built once per change of the map.
  const std::vector<sidebar::AgentNode>& children_of(const AgentsWindow& win,
                                                     const sidebar::MachineTarget& machine,
                                                     const records::AgentPane& agent) const;

  // A machine's list as its share answered: an equal list changes nothing
  // and draws nothing. This machine's also gives the tallies and questions.
  void apply(AgentsWindow& win, const sidebar::MachineTarget& machine, Agents agents,
             WorkspaceCx& cx);
  void apply_local(AgentsWindow& win, base::Result<Agents> agents, WorkspaceCx& cx);

  // Whether a subagent of any machine runs (the window redraws while one
  // does).
  bool any_subagent_running() const;

 private:
  // What the agents tree reads, rebuilt when the map or the machines change.
  struct Cache {
    uint64_t generation = 0;
    std::optional<std::string> slug;
    size_t machines = 0;
    bool built = false;
    std::vector<core::AgentEntry> entries;
    std::map<std::pair<std::string, std::string>, std::vector<sidebar::AgentNode>> children;
  };

  PartReach<AgentsWindow> reach_;
  sidebar::AgentMap map_;
  Tallies tallies_;
  sidebar::QuestionMap questions_;
  mutable Cache cache_;
  mutable sidebar::AgentWorld world_;
};

}  // namespace desktop::workspace
