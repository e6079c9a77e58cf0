// The workers of one agent nested under it, from the window's flat list of
// agents on every machine: the sidebar's agent rows and the agents view
// draw it. Coordinator links come from shares, so they can go round; a
// visited set and a depth limit keep the walk finite.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/records/agents.h"

namespace desktop::core {

// The machine an agent runs on: this one, or another of the account by its
// slug and name.
struct AgentMachine {
  bool local = true;
  std::string slug;  // empty for this machine
  std::string name;
  static AgentMachine this_machine() { return {}; }
  static AgentMachine remote(std::string slug, std::string name) {
    return {false, std::move(slug), std::move(name)};
  }
  std::string_view order_slug() const { return local ? std::string_view() : slug; }
  friend bool operator==(const AgentMachine& a, const AgentMachine& b) {
    return a.local == b.local && (a.local || (a.slug == b.slug && a.name == b.name));
  }
};

struct AgentEntry {
  AgentMachine machine;
  records::AgentPane agent;
};

struct AgentKey {
  AgentMachine machine;
  std::string id;
  friend bool operator==(const AgentKey&, const AgentKey&) = default;
  // Orders keys for the visited set; consistent with ==.
  friend bool operator<(const AgentKey& a, const AgentKey& b) {
    auto rank = [](const AgentKey& k) {
      return std::tuple(!k.machine.local, k.machine.local ? std::string_view() : k.machine.slug,
                        k.machine.local ? std::string_view() : k.machine.name,
                        std::string_view(k.id));
    };
    return rank(a) < rank(b);
  }
};

inline AgentKey key_of(const AgentEntry& e) {
  return {e.machine, e.agent.id};
}

// The key of an entry's coordinator, or none when it is nobody's worker.
using CoordinatorRule = std::function<std::optional<AgentKey>(const AgentEntry&)>;

// A machine by its slug: this machine, an account machine, or none.
using MachineBySlug = std::function<std::optional<AgentMachine>(std::string_view slug)>;

// The usual rule: a worker (orch role "worker" with a parent) names its
// coordinator by "<slug>/%<n>" on that machine (an unknown slug gives no
// key), or by any other text on its own machine.
CoordinatorRule worker_coordinator_rule(MachineBySlug by_slug);

struct WorkerNode {
  AgentEntry entry;
  std::vector<WorkerNode> workers;
};

// The deepest nesting any caller may ask for; a larger depth is cut to it.
inline constexpr int kMaxWorkerDepth = 16;

// The workers of `start` to `depth` levels: those on its machine first,
// then by machine slug, session, window and id; one a window; none that
// runs in the coordinator's own window; never a key already in `visited`
// (the caller seeds it with `start`; every listed key is added).
std::vector<WorkerNode> build_worker_tree(const std::vector<AgentEntry>& entries,
                                          const CoordinatorRule& rule, const AgentKey& start,
                                          int depth, std::set<AgentKey>& visited);

}  // namespace desktop::core
