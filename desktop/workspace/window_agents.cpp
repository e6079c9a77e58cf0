// What every machine last reported of its agents: the lists kept (an equal
// one changes nothing), this machine's tallies and questions, and the
// lookups' view with the worker tree built once per change.
#include "desktop/workspace/window_agents.h"

#include "desktop/core/views/agent_rows.h"
#include "desktop/ui/app.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

using sidebar::MachineTarget;

// Refills the one shared `world_` in place, so every call returns the same object and a later call
// overwrites what an earlier caller still holds. The two lookups keep a bare pointer to `win` and
// may run only while that window lives.
const sidebar::AgentWorld& WindowAgents::world(const AgentsWindow& win) const {
  sidebar::AgentWorld& w = world_;
  w.map = &map_;
  w.this_slug = win.machines().this_slug();
  w.this_name = win.machines().this_machine_name();
  w.account = &win.machines().account_machines();
  const AgentsWindow* back = &win;
  w.stored_windows = [back](const MachineTarget& m, std::string_view session) {
    return back->stored_windows(m, session);
  };
  w.listed_windows = [back](const MachineTarget& m, std::string_view session) {
    return back->listed_windows(m, session);
  };
  return w;
}

// The tree entries are built once for each map generation, slug and machine count, and an agent's
// children on their first lookup. The returned reference lasts until one of those three changes
// and a later call rebuilds.
const std::vector<sidebar::AgentNode>& WindowAgents::children_of(
    const AgentsWindow& win, const MachineTarget& machine, const records::AgentPane& agent) const {
  Cache& c = cache_;
  auto slug = win.machines().this_slug();
  size_t machines = win.machines().account_machines().size();
  if (!c.built || c.generation != map_.generation() || c.slug != slug || c.machines != machines) {
    // Clears `children` too, since those nodes were made from the old entries.
    c = Cache{};
    c.generation = map_.generation();
    c.slug = slug;
    c.machines = machines;
    c.built = true;
    c.entries = sidebar::worker_tree_entries(world(win));
  }
  // Agent ids may repeat across machines, so the machine is part of the key: slug "a1" named "box"
  // gives "a1\nbox", while this machine is "\n" alone.
  std::pair<std::string, std::string> key{
      machine.local ? std::string("\n") : machine.slug + "\n" + machine.name, agent.id};
  auto it = c.children.find(key);
  if (it == c.children.end())
    it = c.children.emplace(key, sidebar::agent_children(world(win), c.entries, machine, agent))
             .first;
  return it->second;
}

void WindowAgents::apply(AgentsWindow& win, const MachineTarget& machine, Agents agents,
                         WorkspaceCx& cx) {
  if (!map_.apply(machine, std::move(agents))) return;
  // The process's label table is replaced whole from this window's map.
  core::replace_display_names(sidebar::agent_labels(world(win)));
  win.agents_changed(cx);
  cx.notify();
}

// A failed read leaves the last list, tallies and questions standing.
void WindowAgents::apply_local(AgentsWindow& win, base::Result<Agents> agents, WorkspaceCx& cx) {
  if (!agents) return;
  // Both are computed before `apply` because the list is moved away there.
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
