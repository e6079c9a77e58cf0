// What every machine last reported of its agents: the lists kept (an equal
// one changes nothing), this machine's tallies and questions, and the
// lookups' view with the worker tree built once per change.
#include "desktop/workspace/window_agents.h"

#include "desktop/core/views/agent_rows.h"
#include "desktop/ui/app.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

using sidebar::MachineTarget;

const sidebar::AgentWorld& WindowAgents::world(const AgentsWindow& win, WindowsOf stored,
                                               WindowsOf listed) const {
  sidebar::AgentWorld& w = world_;
  KnownMachines known = win.machines();
  w.map = &map_;
  w.this_slug = known.this_slug();
  w.this_name = known.this_machine_name();
  w.account = &known.account_machines();
  w.stored_windows = std::move(stored);
  w.listed_windows = std::move(listed);
  return w;
}

const std::vector<sidebar::AgentNode>& WindowAgents::children_of(
    const AgentsWindow& win, const MachineTarget& machine, const records::AgentPane& agent) const {
  Cache& c = cache_;
  auto slug = win.machines().this_slug();
  size_t machines = win.machines().account_machines().size();
  if (!c.built || c.generation != map_.generation() || c.slug != slug || c.machines != machines) {
    c = Cache{};
    c.generation = map_.generation();
    c.slug = slug;
    c.machines = machines;
    c.built = true;
    c.entries = sidebar::worker_tree_entries(win.agent_world());
  }
  std::pair<std::string, std::string> key{
      machine.local ? std::string("\n") : machine.slug + "\n" + machine.name, agent.id};
  auto it = c.children.find(key);
  if (it == c.children.end())
    it = c.children
             .emplace(key, sidebar::agent_children(win.agent_world(), c.entries, machine, agent))
             .first;
  return it->second;
}

void WindowAgents::apply(AgentsWindow& win, const MachineTarget& machine, Agents agents,
                         WorkspaceCx& cx) {
  if (!map_.apply(machine, std::move(agents))) return;
  // The process's label table is replaced whole from this window's map.
  core::replace_display_names(sidebar::agent_labels(win.agent_world()));
  win.agents_changed(cx);
  cx.notify();
}

void WindowAgents::apply_local(AgentsWindow& win, base::Result<Agents> agents, WorkspaceCx& cx) {
  if (!agents) return;
  auto tallies = sidebar::tally_by_key(*agents);
  auto questions = sidebar::open_questions(*agents);
  apply(win, MachineTarget::this_machine(), std::move(*agents), cx);
  if (tallies == tallies_ && questions == questions_) return;
  tallies_ = std::move(tallies);
  questions_ = std::move(questions);
  cx.notify();
}

bool WindowAgents::any_subagent_running() const {
  for (const auto& e : map_.entries())
    if (sidebar::any_subagent_running(e.agents)) return true;
  return false;
}

}  // namespace desktop::workspace
