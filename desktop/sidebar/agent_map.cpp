/*
 * Answers lookups about coding agents from one index, which is built out of the agent map and kept
 * in the world. Storing a changed list raises the map's generation. The next lookup then sees that
 * the generation, this machine's slug or the account's slugs and names no longer match, and builds
 * the index again. Worker links are resolved from text to a machine and pane first, and the
 * nesting, depth, orphan, label and tree answers build on that. Agent pointers handed out lead
 * into the map's own lists, so take them afresh after a store.
 */
#include "desktop/sidebar/agent_map.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_map>

namespace desktop::sidebar {

namespace {

// Callers read orch->parent without another test once this is true. A worker tag with an empty
// parent counts as no worker.
bool is_worker(const records::AgentPane& a) {
  return a.orch && a.orch->role == "worker" && !a.orch->parent.empty();
}

// Both this machine, or the same other machine by slug and name.
bool same_machine(const MachineTarget& a, const MachineTarget& b) {
  return a == b;
}

// A non-empty state decides alone, and the online flag is read only when the state is empty: state
// "offline" with online set gives false. A tunnel that is "down" overrules both.
bool reachable(const records::Machine& m) {
  bool up = m.status.state == "online" || (m.status.state.empty() && m.online);
  return up && m.status.tunnel != "down";
}

std::string machine_name(const AgentWorld& w, const MachineTarget& m) {
  return m.local ? w.this_name : m.name;
}

// This machine's key is the empty string, which no other machine can have because theirs holds at
// least the separator. The separator also keeps slug "a" with name "bc" apart from slug "ab" with
// name "c". The name is part of the key, so a renamed machine is a different one here.
std::string machine_key(const MachineTarget& m) {
  return m.local ? std::string() : m.slug + '\x1f' + m.name;
}
std::string pane_key(const MachineTarget& m, std::string_view id) {
  return machine_key(m) + '\n' + std::string(id);
}
std::string window_key(const MachineTarget& m, std::string_view session, int64_t window) {
  return fmt::format("{}\n{}\n{}", machine_key(m), session, window);
}

}  // namespace

// The generation, slug and machines are the stamp that index_of compares; the rest is derived from
// them and the map. The record pointers lead into the map's entries, so an index must not be read
// after the map has stored something newer.
struct AgentIndex {
  uint64_t generation = 0;
  std::optional<std::string> slug;
  // The account's machines by slug and name, as the lookups by slug read them.
  std::vector<std::pair<std::string, std::string>> machines;
  std::unordered_map<std::string, const records::AgentPane*> by_id;
  std::unordered_map<std::string, const records::AgentPane*> by_window;
  // Keyed by the coordinator's pane, whether or not the map has that pane, since the key comes
  // from the worker's link.
  std::unordered_map<std::string, std::vector<AgentEntry>> workers;
  // Teammates by their lead's pane key, in list order.
  std::unordered_map<std::string, std::vector<const records::AgentPane*>> teammates;
  // Filled as the frames ask.
  mutable std::unordered_map<const records::AgentPane*,
                             std::shared_ptr<const std::vector<TeamMember>>>
      teams;
  // Unset means not yet computed, while an empty list means there are no orphans. Mutable because
  // the world holds the index as const.
  mutable std::optional<std::vector<OrphanEntry>> orphans;
};

namespace {

// Compared position by position, so a mere reordering also counts as a change. A null account
// equals an empty one. Online states are left out because nothing in the index depends on them,
// and a machine going up or down costs no rebuild.
bool same_machines(const std::vector<std::pair<std::string, std::string>>& kept,
                   const std::vector<records::Machine>* account) {
  size_t n = account ? account->size() : 0;
  if (kept.size() != n) return false;
  for (size_t k = 0; k < n; ++k)
    if (kept[k].first != (*account)[k].slug || kept[k].second != (*account)[k].name) return false;
  return true;
}

const AgentIndex& index_of(const AgentWorld& w) {
  const auto& i = w.index;
  if (i && i->generation == w.map->generation() && i->slug == w.this_slug &&
      same_machines(i->machines, w.account))
    return *i;
  auto fresh = std::make_shared<AgentIndex>();
  fresh->generation = w.map->generation();
  fresh->slug = w.this_slug;
  if (w.account)
    for (const auto& am : *w.account) fresh->machines.emplace_back(am.slug, am.name);
  std::unordered_map<std::string, const records::AgentPane*> leads, firsts;
  for (const auto& e : w.map->entries())
    for (const auto& a : e.agents) {
      // For a pane id reported twice by one machine the first record wins.
      fresh->by_id.try_emplace(pane_key(e.machine, a.id), &a);
      if (a.team && a.team->role == "teammate")
        fresh->teammates[pane_key(e.machine, a.team->leadPane)].push_back(&a);
      // Agents without a name stay reachable by pane id and as teammates, which were filled in
      // above. They only never stand for a window.
      if (a.agent.empty()) continue;
      std::string wk = window_key(e.machine, a.session, a.window);
      if (a.orch) fresh->by_window.try_emplace(wk, &a);
      if (a.team && a.team->role == "lead") leads.try_emplace(wk, &a);
      firsts.try_emplace(wk, &a);
    }
  // Tagged agents are already in by_window, and try_emplace never overwrites, so the order of
  // these two loops is the ranking. With a plain agent A, a lead B and a tagged agent C in one
  // window, C is kept; without C it is B, and A only when both are missing.
  for (auto& [k, a] : leads) fresh->by_window.try_emplace(k, a);
  for (auto& [k, a] : firsts) fresh->by_window.try_emplace(k, a);
  // The world now shares ownership, which keeps the returned reference valid after the local
  // pointer is gone. That pointer is the non-const one, so the workers can still be added below.
  w.index = fresh;
  // The workers need the machines by slug, which the index answers now.
  for (const auto& e : w.map->entries())
    for (const auto& a : e.agents) {
      if (!is_worker(a)) continue;
      if (auto c = worker_coordinator(w, e.machine, a))
        fresh->workers[pane_key(c->machine, c->pane)].push_back({e.machine, &a});
    }
  return *fresh;
}

}  // namespace

bool AgentMap::apply(const MachineTarget& machine, AgentList agents) {
  for (auto& e : entries_)
    if (same_machine(e.machine, machine)) {
      // An equal list leaves the generation alone, so the index and the pointers into the stored
      // records stay good.
      if (e.agents == agents) return false;
      // This replaces the old records, and pointers to them must not be used afterwards. The new
      // generation is what makes index_of drop its own.
      e.agents = std::move(agents);
      ++generation_;
      return true;
    }
  // A first reply is stored even when it is empty. That lets agents_of tell a machine without
  // agents from one that has not answered, which the orphan search relies on.
  entries_.push_back({machine, std::move(agents)});
  ++generation_;
  return true;
}

const AgentList* AgentMap::agents_of(const MachineTarget& machine) const {
  for (const auto& e : entries_)
    if (same_machine(e.machine, machine)) return &e.agents;
  return nullptr;
}

core::AgentMachine agent_machine_of(const MachineTarget& m) {
  return m.local ? core::AgentMachine::this_machine() : core::AgentMachine::remote(m.slug, m.name);
}

MachineTarget machine_target_of(const core::AgentMachine& m) {
  return m.local ? MachineTarget::this_machine() : MachineTarget::remote(m.slug, m.name);
}

std::optional<MachineTarget> machine_target_by_slug(const AgentWorld& w, std::string_view slug) {
  // Tested before the account, so a link that names this machine's own slug gives the local target
  // even if the account lists the same slug. The pane keys match only in that form.
  if (w.this_slug && *w.this_slug == slug) return MachineTarget::this_machine();
  if (w.account)
    for (const auto& am : *w.account)
      if (am.slug == slug) return MachineTarget::remote(am.slug, am.name);
  return std::nullopt;
}

const records::AgentPane* find_agent(const AgentWorld& w, const MachineTarget& m,
                                     std::string_view id) {
  if (!w.map) return nullptr;
  const auto& by_id = index_of(w).by_id;
  auto it = by_id.find(pane_key(m, id));
  return it == by_id.end() ? nullptr : it->second;
}

const records::AgentPane* find_window_agent(const AgentWorld& w, const MachineTarget& m,
                                            std::string_view session, int64_t window) {
  if (!w.map) return nullptr;
  const auto& by_window = index_of(w).by_window;
  auto it = by_window.find(window_key(m, session, window));
  return it == by_window.end() ? nullptr : it->second;
}

std::string session_agent_details(const AgentWorld& w, const MachineTarget& m,
                                  std::string_view id) {
  const records::AgentPane* a = find_agent(w, m, id);
  if (!a) return std::string(id);
  // The callback may be unset or return null for an unknown session; both fall through to the
  // agent's own names.
  if (w.stored_windows)
    if (const auto* windows = w.stored_windows(m, a->session))
      for (const auto& win : *windows)
        if (win.index == a->window && !win.name.empty()) return win.name;
  if (a->orch && !a->orch->name.empty()) return a->orch->name;
  if (!a->title.empty()) return a->title;
  return a->id;
}

std::optional<PaneAddress> worker_coordinator(const AgentWorld& w, const MachineTarget& m,
                                              const records::AgentPane& agent) {
  if (!is_worker(agent)) return std::nullopt;
  const std::string& parent = agent.orch->parent;
  size_t slash = parent.find('/');
  // Only the first slash is looked at, and the size test covers a parent that ends in one.
  // "box/%3" splits into slug "box" and pane "%3", while "a/b" stays whole as a pane on the
  // worker's machine.
  if (slash != std::string::npos && slash + 1 < parent.size() && parent[slash + 1] == '%') {
    auto machine = machine_target_by_slug(w, std::string_view(parent).substr(0, slash));
    // An unknown slug gives none rather than the worker's own machine, where an unrelated pane
    // could have the same id.
    if (!machine) return std::nullopt;
    return PaneAddress{*machine, parent.substr(slash + 1)};
  }
  return PaneAddress{m, parent};
}

core::CoordinatorRule coordinator_rule(const AgentWorld& w) {
  // The rule outlives no frame: it reads the world it was made from.
  return core::worker_coordinator_rule(
      [&w](std::string_view slug) -> std::optional<core::AgentMachine> {
        auto m = machine_target_by_slug(w, slug);
        if (!m) return std::nullopt;
        return agent_machine_of(*m);
      });
}

std::vector<AgentEntry> workers_of_coordinator(const AgentWorld& w, const MachineTarget& m,
                                               std::string_view id) {
  if (!w.map) return {};
  const auto& workers = index_of(w).workers;
  auto it = workers.find(pane_key(m, id));
  return it == workers.end() ? std::vector<AgentEntry>{} : it->second;
}

std::optional<CoordinatorLabel> worker_coordinator_label(const AgentWorld& w,
                                                         const MachineTarget& m,
                                                         const records::AgentPane& agent) {
  if (!is_worker(agent)) return std::nullopt;
  auto c = worker_coordinator(w, m, agent);
  // With an unknown slug there is no pane to look up, so the label is made from the link's text.
  if (!c) return CoordinatorLabel{core::session_display_name(agent.orch->parent), std::nullopt};
  CoordinatorLabel out{session_agent_details(w, c->machine, c->pane), std::nullopt};
  if (!same_machine(c->machine, m)) out.machine = machine_name(w, c->machine);
  return out;
}

PaneAddress orch_pane_address(const AgentWorld& w, const MachineTarget& m,
                              const records::AgentPane& agent) {
  // The tags are addressed on the coordinator's machine when that is a different one. For %2 on
  // box with a coordinator here, the result is this machine and "box/%2", the same form
  // worker_coordinator parses.
  auto c = worker_coordinator(w, m, agent);
  if (c && !same_machine(c->machine, m)) {
    // Without a slug the other machine could not be told whose pane is meant, so the address stays
    // local.
    if (m.local && !w.this_slug) return {MachineTarget::this_machine(), agent.id};
    std::string slug = m.local ? *w.this_slug : m.slug;
    return {c->machine, fmt::format("{}/{}", slug, agent.id)};
  }
  return {m, agent.id};
}

namespace {

// The height of a's worker tree: 0 without workers; nothing counted below
// `levels_left`.
int worker_height(const AgentWorld& w, const PaneAddress& a, int levels_left) {
  // The bound ends links that go round: two agents naming each other give a height of 32, far over
  // the limit worker_relation sets.
  if (levels_left <= 0) return 0;
  // -1 tells no workers from workers of height 0. One worker without workers leaves best at 0 and
  // returns 1; none at all returns 0.
  int best = -1;
  for (const auto& e : workers_of_coordinator(w, a.machine, a.pane))
    best = std::max(best, worker_height(w, {e.machine, e.pane->id}, levels_left - 1));
  return best < 0 ? 0 : best + 1;
}

}  // namespace

// The order of the tests decides when several hold: two agents that name each other give 1, not 2,
// because the direct link is tested before the walk.
uint8_t worker_relation(const AgentWorld& w, const PaneAddress& a, const PaneAddress& b,
                        int coordinators) {
  if (a == b) return 0;
  if (const auto* agent = find_agent(w, a.machine, a.pane)) {
    auto c = worker_coordinator(w, a.machine, *agent);
    if (c && *c == b) return 1;
  }
  // Up from b: reaching a means b is under a.
  int chain = 1;
  PaneAddress at = b;
  for (int step = 0;; ++step) {
    // Also the way out when the links above b go round without meeting a.
    if (step >= coordinators) return 3;
    const auto* agent = find_agent(w, at.machine, at.pane);
    if (!agent) break;
    auto c = worker_coordinator(w, at.machine, *agent);
    if (!c) break;
    // Compared before the map lookup below, so a is recognised even when the map has no record of
    // it. The lookup then ends the walk at a missing coordinator without counting it.
    if (*c == a) return 2;
    if (!find_agent(w, c->machine, c->pane)) break;
    ++chain;
    at = *c;
  }
  // Everything under a moves along with it, so its deepest worker must fit too. With b third in a
  // chain, chain is 3: one level of workers under a makes 4 and is allowed, two make 5 and are too
  // deep.
  int height = worker_height(w, a, 32);
  if (chain + height > kMaxAgentsAbove) return 3;
  return 255;
}

std::optional<PaneAddress> window_nest_parent(const AgentWorld& w, const MachineTarget& m,
                                              std::string_view session, int64_t window, int depth) {
  // Ends links that go round. The call at depth 3 then gets none for its parent and decides by the
  // listed windows alone.
  if (depth > 3) return std::nullopt;
  const auto* agent = find_window_agent(w, m, session, window);
  if (!agent) return std::nullopt;
  std::optional<PaneAddress> candidate;
  // A worker whose coordinator runs on another machine keeps no candidate, and the lead is not
  // tried in its place.
  if (auto c = worker_coordinator(w, m, *agent)) {
    if (same_machine(c->machine, m)) candidate = c;
  } else if (agent->team && agent->team->role == "teammate" && !agent->team->leadPane.empty()) {
    candidate = PaneAddress{m, agent->team->leadPane};
  }
  if (!candidate) return std::nullopt;
  const auto* parent = find_agent(w, m, candidate->pane);
  if (!parent) return std::nullopt;
  // An agent in the same window as its parent would nest the window under itself.
  if (parent->session == session && parent->window == window) return std::nullopt;
  // The parent must have a row to nest under: either it is itself nested, found by this recursion,
  // or its session lists it. In a folded session neither may hold, and the window then stays at
  // the top of its own.
  if (window_nest_parent(w, m, parent->session, parent->window, depth + 1)) return candidate;
  const auto* listed = w.listed_windows ? w.listed_windows(m, parent->session) : nullptr;
  if (listed && std::ranges::any_of(*listed, [&](const records::WindowInfo& win) {
        return win.index == parent->window;
      }))
    return candidate;
  return std::nullopt;
}

std::vector<AgentEntry> all_machine_agents(const AgentWorld& w) {
  std::vector<AgentEntry> out;
  if (!w.map) return out;
  std::vector<const MachineAgentList*> order;
  for (const auto& e : w.map->entries()) order.push_back(&e);
  // Sorts pointers, so no list is copied, and being stable it keeps each machine's agents in their
  // reported order.
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    return machine_group_order(a->machine, b->machine);
  });
  for (const auto* e : order)
    for (const auto& a : e->agents) out.push_back({e->machine, &a});
  return out;
}

std::optional<PaneAddress> find_run_coordinator(const std::vector<AgentEntry>& agents,
                                                const records::AgentPane& worker,
                                                const MachineTarget& m) {
  // An empty run is turned away here, otherwise it would match a coordinator whose run is empty
  // too. Of several matches the first in the given order is taken.
  if (!worker.orch || worker.orch->run.empty()) return std::nullopt;
  for (const auto& e : agents)
    if (same_machine(e.machine, m) && e.pane->orch && e.pane->orch->role == "coordinator" &&
        e.pane->orch->run == worker.orch->run)
      return PaneAddress{e.machine, e.pane->id};
  return std::nullopt;
}

std::vector<OrphanEntry> orphaned_remote_workers(const AgentWorld& w) {
  std::vector<OrphanEntry> out;
  auto all = all_machine_agents(w);
  for (const auto& e : all) {
    auto c = worker_coordinator(w, e.machine, *e.pane);
    if (!c || same_machine(c->machine, e.machine)) continue;
    // A machine that has not answered yet proves nothing about its panes; without this its workers
    // would all show as orphans until the first reply. A null map never gets here, because the
    // list is then empty.
    if (!w.map->agents_of(c->machine)) continue;
    if (find_agent(w, c->machine, c->pane)) continue;
    out.push_back({e, *c, std::nullopt});
  }
  std::stable_sort(out.begin(), out.end(), [](const OrphanEntry& a, const OrphanEntry& b) {
    return orphan_worker_order(a.worker, b.worker);
  });
  for (auto& o : out)
    o.run_coordinator = find_run_coordinator(all, *o.worker.pane, o.coordinator.machine);
  return out;
}

const std::vector<OrphanEntry>& remote_orphans(const AgentWorld& w) {
  static const std::vector<OrphanEntry> none;
  if (!w.map) return none;
  const AgentIndex& i = index_of(w);
  // The search calls index_of again, which finds the stamp unchanged and returns this same index,
  // so i stays valid during the assignment.
  if (!i.orphans) i.orphans = orphaned_remote_workers(w);
  return *i.orphans;
}

std::vector<core::MachineAgents> collect_machine_agents(const AgentWorld& w, const MachineTarget& m,
                                                        bool this_online) {
  std::vector<core::MachineAgents> out;
  if (!w.map) return out;
  for (const auto& e : w.map->entries()) {
    if (same_machine(e.machine, m)) continue;
    core::MachineAgents row;
    if (e.machine.local) {
      // Rows are named by slug, so this machine has none to give before its own is known.
      if (!w.this_slug) continue;
      row.machine = *w.this_slug;
      row.display_name = w.this_name;
      row.online = this_online;
    } else {
      row.machine = e.machine.slug;
      row.display_name = e.machine.name;
      if (w.account)
        for (const auto& am : *w.account)
          if (am.slug == e.machine.slug) {
            row.online = reachable(am);
            break;
          }
    }
    row.panes = e.agents;
    for (const auto& a : e.agents)
      row.pane_labels[a.id] = session_agent_details(w, e.machine, a.id);
    out.push_back(std::move(row));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.machine < b.machine; });
  return out;
}

std::map<std::string, std::string> agent_labels(const AgentWorld& w) {
  std::map<std::string, std::string> out;
  if (w.account)
    for (const auto& am : *w.account) out[am.slug] = am.name;
  // The account's names are in the table by now, so they are returned even without a map.
  if (!w.map) return out;
  for (const auto& e : w.map->entries()) {
    if (e.machine.local && !w.this_slug) continue;
    const std::string& slug = e.machine.local ? *w.this_slug : e.machine.slug;
    std::string name = machine_name(w, e.machine);
    for (const auto& a : e.agents)
      out[fmt::format("{}/{}", slug, a.id)] =
          fmt::format("{} \u00b7 {}", name, session_agent_details(w, e.machine, a.id));
  }
  return out;
}

std::vector<core::AgentEntry> worker_tree_entries(const AgentWorld& w) {
  std::vector<core::AgentEntry> out;
  for (const auto& e : all_machine_agents(w)) out.push_back({agent_machine_of(e.machine), *e.pane});
  return out;
}

namespace {

std::vector<AgentNode> nodes_of(const AgentWorld& w, std::vector<core::WorkerNode>& tree) {
  std::vector<AgentNode> out;
  out.reserve(tree.size());
  for (auto& n : tree) {
    MachineTarget m = machine_target_of(n.entry.machine);
    // Point into the map, not into the tree's copies.
    const auto* a = find_agent(w, m, n.entry.agent.id);
    // The entries come from the caller and may name a pane the map no longer has. Such a node is
    // dropped together with everything below it.
    if (!a) continue;
    out.push_back({m, a, nodes_of(w, n.workers)});
  }
  return out;
}

}  // namespace

std::vector<AgentNode> agent_children(const AgentWorld& w,
                                      const std::vector<core::AgentEntry>& entries,
                                      const MachineTarget& m, const records::AgentPane& agent) {
  core::AgentKey start{agent_machine_of(m), agent.id};
  // Starting with the agent itself keeps it from appearing below itself when links go round.
  std::set<core::AgentKey> visited{start};
  auto tree = core::build_worker_tree(entries, coordinator_rule(w), start, 4, visited);
  return nodes_of(w, tree);
}

std::shared_ptr<const std::vector<TeamMember>> lead_team_members(const AgentWorld& w,
                                                                 const MachineTarget& m,
                                                                 const records::AgentPane& lead) {
  using Members = std::vector<TeamMember>;
  static const auto none = std::make_shared<const Members>();
  // Anyone but a lead gets the one shared empty list, without building an index.
  if (!w.map || !lead.team || lead.team->role != "lead") return none;
  const AgentIndex& i = index_of(w);
  auto from_index = [&] {
    static const std::vector<const records::AgentPane*> no_one;
    auto it = i.teammates.find(pane_key(m, lead.id));
    return team_members_of_lead(lead, it == i.teammates.end() ? no_one : it->second);
  };
  // Only the map's own record is kept: a copy may say something else.
  if (find_agent(w, m, lead.id) != &lead) return std::make_shared<const Members>(from_index());
  // Keyed by the record's address, which is sound because the cache is replaced with the index
  // after a store. Holders of the shared pointer keep their list beyond that.
  auto& kept = i.teams[&lead];
  if (!kept) kept = std::make_shared<const Members>(from_index());
  return kept;
}

std::pair<bool, size_t> worker_team_count(const AgentWorld& w, const MachineTarget& m,
                                          const records::AgentPane& agent) {
  // Tests the parent link alone, not the role, so an agent at the top of its tree gives false even
  // when it has workers.
  if (!agent.orch || agent.orch->parent.empty()) return {false, 0};
  auto workers = workers_of_coordinator(w, m, agent.id);
  if (workers.empty()) return {false, 0};
  // Counts direct workers only, not theirs.
  return {true, workers.size()};
}

std::optional<std::string> window_caption(const AgentWorld& w, const MachineTarget& m,
                                          std::string_view session, int64_t window,
                                          std::string_view name) {
  const auto* a = find_window_agent(w, m, session, window);
  if (!a) return std::nullopt;
  std::string out = a->agent;
  // An empty name is left out together with its separator, which leaves the agent followed by
  // "window 2".
  out += name.empty() ? fmt::format(" \u00b7 window {}", window)
                      : fmt::format(" \u00b7 {} \u00b7 window {}", name, window);
  if (a->orch && !a->orch->worktree.empty())
    out += fmt::format(" \u00b7 \u2442 {}", a->orch->worktree);
  return out;
}

}  // namespace desktop::sidebar
