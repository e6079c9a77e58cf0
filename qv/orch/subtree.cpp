/*
 * Builds the tree of panes below one pane from run records loaded once. Subtree lists the root
 * itself and marks it seen; `from` then adds workers depth first, finding children both in a run
 * the pane coordinates and in the run that lists the pane as a worker.
 */
#include "qv/orch/subtree.h"

#include <set>

#include "qv/orch/store.h"

namespace qv::orch {

namespace {

constexpr int kDeepest = 4;

struct Walk {
  std::vector<Run> runs;  // newest first, read once for the whole walk
  std::set<std::string> seen;
  std::vector<TreeMember> out;

  const Run* coordinated(const std::string& pane, const std::string& key) const {
    for (const auto& r : runs)
      if (!key.empty() ? r.CoordinatorKey == key
                       : (r.CoordinatorKey.empty() && r.Coordinator == pane))
        return &r;
    return nullptr;
  }

  // The pane's own worker entry and its run: by key when the pane has one;
  // by id only for a worker recorded without a key.
  std::pair<const Run*, const Worker*> entry(const std::string& pane,
                                             const std::string& key) const {
    for (const auto& r : runs)
      for (const auto& w : r.Workers) {
        // A worker on another machine is never the pane asked about, which is one here.
        if (!w.Machine.empty()) continue;
        if ((!key.empty() && w.Key == key) || (w.Key.empty() && w.ID == pane)) return {&r, &w};
      }
    return {nullptr, nullptr};
  }

  void from(const std::string& pane, const std::string& key, int depth) {
    // The root is walked at depth 1. In a chain from %1, the call for %4 at depth 4 still lists
    // %5, and the call for %5 stops here.
    if (depth > kDeepest) return;
    std::vector<const Worker*> kids;
    if (const Run* r = coordinated(pane, key))
      for (const auto& w : r->Workers)
        if (w.ParentKey.empty()) kids.push_back(&w);
    // An empty key would match every worker that has no parent key.
    if (!key.empty())
      if (auto [r, self] = entry(pane, key); r)
        for (const auto& w : r->Workers)
          if (w.ParentKey == key) kids.push_back(&w);
    for (const Worker* w : kids) {
      // Marked before going down, so a ring such as %1, %2, %1 ends.
      if (w->ID.empty() || !seen.insert(w->ID).second) continue;
      out.push_back({w->Name, w->ID, w->Machine});
      if (w->Machine.empty()) from(w->ID, w->Key, depth + 1);
    }
  }
};

}  // namespace

std::vector<TreeMember> Subtree(const std::string& pane, const std::string& key) {
  Walk walk{Runs(), {}, {}};
  std::string name;
  if (auto [r, self] = walk.entry(pane, key); self)
    name = self->Name;
  else if (walk.coordinated(pane, key))
    name = "coordinator";
  walk.out.push_back({name, pane, ""});
  walk.seen.insert(pane);
  walk.from(pane, key, 1);
  return std::move(walk.out);
}

}  // namespace qv::orch
