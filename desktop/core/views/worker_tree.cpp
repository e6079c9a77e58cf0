/*
 * Turns a flat list of agents into nested workers. build_worker_tree asks the rule for every
 * entry's coordinator up front and keeps the answers in a vector parallel to the entries. walk
 * compares those answers with one key at a time and calls itself for each worker it lists. The
 * whole recursion shares one visited set, so an agent reachable by two paths lands where the
 * depth-first walk comes first.
 */
#include "desktop/core/views/worker_tree.h"

#include <algorithm>
#include <tuple>

namespace desktop::core {

CoordinatorRule worker_coordinator_rule(MachineBySlug by_slug) {
  return [by_slug = std::move(by_slug)](const AgentEntry& e) -> std::optional<AgentKey> {
    const auto& orch = e.agent.orch;
    if (!orch || orch->role != "worker" || orch->parent.empty()) return std::nullopt;
    const std::string& parent = orch->parent;
    size_t slash = parent.find('/');
    // A slash ends a machine slug when "%" follows it: "abe/%4" splits into "abe" and "%4", while
    // "abe/x" stays one id.
    if (slash != std::string::npos && slash + 1 < parent.size() && parent[slash + 1] == '%') {
      auto machine = by_slug(std::string_view(parent).substr(0, slash));
      if (!machine) return std::nullopt;
      return AgentKey{std::move(*machine), parent.substr(slash + 1)};
    }
    return AgentKey{e.machine, parent};
  };
}

namespace {

std::vector<WorkerNode> walk(const std::vector<AgentEntry>& entries,
                             const std::vector<std::optional<AgentKey>>& coordinators,
                             const AgentKey& k, int depth, std::set<AgentKey>& visited) {
  std::vector<WorkerNode> out;
  if (depth <= 0) return out;
  // Stays null when the key is not in the list; the own-window test below is then skipped.
  const AgentEntry* own = nullptr;
  for (const auto& e : entries) {
    if (key_of(e) == k) {
      own = &e;
      break;
    }
  }
  std::vector<const AgentEntry*> workers;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (coordinators[i] && *coordinators[i] == k) workers.push_back(&entries[i]);
  }
  // false sorts before true, so the negated match puts the coordinator's machine first. Ids
  // compare as text: "%10" comes before "%9".
  auto rank = [&](const AgentEntry* w) {
    return std::tuple(!(w->machine == k.machine), w->machine.order_slug(),
                      std::string_view(w->agent.session), w->agent.window,
                      std::string_view(w->agent.id));
  };
  std::stable_sort(workers.begin(), workers.end(),
                   [&](const AgentEntry* a, const AgentEntry* b) { return rank(a) < rank(b); });
  std::vector<const AgentEntry*> included;
  for (const AgentEntry* w : workers) {
    AgentKey wk = key_of(*w);
    // Tested here and not while gathering, because the walk below an earlier sibling may have
    // listed this worker meanwhile.
    if (visited.contains(wk)) continue;
    if (own && w->machine == k.machine && w->agent.session == own->agent.session &&
        w->agent.window == own->agent.window)
      continue;
    bool same_window = std::any_of(included.begin(), included.end(), [&](const AgentEntry* x) {
      return x->machine == w->machine && x->agent.session == w->agent.session &&
             x->agent.window == w->agent.window;
    });
    if (same_window) continue;
    // Marked before the recursion, so a ring that leads back here ends. A worker dropped for its
    // window is not marked and may still appear elsewhere.
    visited.insert(wk);
    included.push_back(w);
    auto below = walk(entries, coordinators, wk, depth - 1, visited);
    out.push_back(WorkerNode{*w, std::move(below)});
  }
  return out;
}

}  // namespace

std::vector<WorkerNode> build_worker_tree(const std::vector<AgentEntry>& entries,
                                          const CoordinatorRule& rule, const AgentKey& start,
                                          int depth, std::set<AgentKey>& visited) {
  // The rule is asked once an entry, however deep the walk goes.
  std::vector<std::optional<AgentKey>> coordinators;
  coordinators.reserve(entries.size());
  for (const auto& e : entries) coordinators.push_back(rule ? rule(e) : std::nullopt);
  return walk(entries, coordinators, start, std::min(depth, kMaxWorkerDepth), visited);
}

}  // namespace desktop::core
