// The worker tree: depth, cycles between coordinators, one worker a window,
// the coordinator's own window, the order across machines, and the rule
// that reads a worker's coordinator.
#include "desktop/core/views/worker_tree.h"

#include <gtest/gtest.h>

namespace desktop::core {
namespace {

// A non-empty parent makes the entry a worker; without one, orch stays unset and the rule finds no
// coordinator.
AgentEntry agent(AgentMachine m, std::string id, std::string session, int64_t window,
                 std::string parent = "") {
  AgentEntry e;
  e.machine = std::move(m);
  e.agent.id = std::move(id);
  e.agent.session = std::move(session);
  e.agent.window = window;
  if (!parent.empty()) {
    records::PaneOrch o;
    o.role = "worker";
    o.parent = std::move(parent);
    e.agent.orch = o;
  }
  return e;
}

// Box is declared before Abe although "abe" sorts first, and the order case lists their agents the
// same way, so its result shows sorting by slug and not the order of the list.
const AgentMachine kHere = AgentMachine::this_machine();
const AgentMachine kBox = AgentMachine::remote("box", "Box");
const AgentMachine kAbe = AgentMachine::remote("abe", "Abe");

// "me" names this machine, which lets a worker on Box have a local coordinator through "me/%0".
std::optional<AgentMachine> by_slug(std::string_view slug) {
  if (slug == "box") return kBox;
  if (slug == "abe") return kAbe;
  if (slug == "me") return kHere;
  return std::nullopt;
}

// "id(children)" in order, so one string shows the whole nesting.
std::string shape(const std::vector<WorkerNode>& nodes) {
  std::string s;
  for (const auto& n : nodes) {
    if (!s.empty()) s += " ";
    // A remote agent shows as "box:%4" and a local one as its bare id, so the same id on two
    // machines stays distinguishable.
    s += std::string(n.entry.machine.order_slug()) + (n.entry.machine.local ? "" : ":") +
         n.entry.agent.id;
    if (!n.workers.empty()) s += "(" + shape(n.workers) + ")";
  }
  return s;
}

std::string tree(const std::vector<AgentEntry>& entries, AgentKey start, int depth) {
  // The start has to be in the set beforehand. Without it, two agents that coordinate each other
  // would list the start again beneath its own worker.
  std::set<AgentKey> visited{start};
  return shape(build_worker_tree(entries, worker_coordinator_rule(by_slug), start, depth, visited));
}

TEST(WorkerTree, Table) {
  // %0 leads, and %1 to %6 each work for the one before. Each sits in a window of its own, as a
  // worker sharing its coordinator's window would be left out and cut the chain there.
  std::vector<AgentEntry> chain = {agent(kHere, "%0", "s", 0)};
  for (int i = 1; i <= 6; ++i)
    chain.push_back(agent(kHere, "%" + std::to_string(i), "s", i, "%" + std::to_string(i - 1)));

  struct Case {
    const char* name;
    std::vector<AgentEntry> entries;
    AgentKey start;
    int depth;
    std::string want;
  };
  // Depth 1000 is cut to 16, still more than the chain's six levels, so all of it shows. In the
  // ring, %1 lists %2 and %2 lists %3; the worker of %3 is %1, already visited, and the walk ends
  // there. The three workers in window 5 sort as "%10", "%11", "%9" and the first one takes the
  // window.
  const Case cases[] = {
      {"depth 0 is empty", chain, {kHere, "%0"}, 0, ""},
      {"six deep shows four levels", chain, {kHere, "%0"}, 4, "%1(%2(%3(%4)))"},
      {"a depth beyond the cap is cut", chain, {kHere, "%0"}, 1000, "%1(%2(%3(%4(%5(%6)))))"},
      {"two coordinators of each other do not loop",
       {agent(kHere, "%1", "s", 1, "%2"), agent(kHere, "%2", "s", 2, "%1")},
       {kHere, "%1"},
       4,
       "%2"},
      {"a three-agent ring ends where it began",
       {agent(kHere, "%1", "s", 1, "%3"), agent(kHere, "%2", "s", 2, "%1"),
        agent(kHere, "%3", "s", 3, "%2")},
       {kHere, "%1"},
       10,
       "%2(%3)"},
      {"an agent its own coordinator is not its own worker",
       {agent(kHere, "%1", "s", 1, "%1")},
       {kHere, "%1"},
       4,
       ""},
      {"three workers in one other window give the first by id",
       {agent(kHere, "%0", "s", 0), agent(kHere, "%9", "s", 5, "%0"),
        agent(kHere, "%10", "s", 5, "%0"), agent(kHere, "%11", "s", 5, "%0")},
       {kHere, "%0"},
       4,
       "%10"},
      {"a worker in the coordinator's own window is left out, on another machine it is not",
       {agent(kHere, "%0", "s", 2), agent(kHere, "%1", "s", 2, "%0"),
        agent(kBox, "%1", "s", 2, "me/%0")},
       {kHere, "%0"},
       4,
       "box:%1"},
      {"own machine first, then remote ones by slug",
       {agent(kHere, "%0", "s", 0), agent(kBox, "%4", "a", 1, "me/%0"),
        agent(kAbe, "%5", "a", 1, "me/%0"), agent(kHere, "%3", "z", 9, "%0")},
       {kHere, "%0"},
       4,
       "%3 abe:%5 box:%4"},
      {"an unknown machine slug names nobody",
       {agent(kHere, "%0", "s", 0), agent(kBox, "%4", "a", 1, "nowhere/%0")},
       {kHere, "%0"},
       4,
       ""},
      {"a remote coordinator's workers on its own machine",
       {agent(kBox, "%1", "b", 1), agent(kBox, "%2", "b", 2, "%1"),
        agent(kHere, "%2", "b", 2, "box/%1")},
       {kBox, "%1"},
       4,
       "box:%2 %2"},
      {"the start may be missing from the list",
       {agent(kHere, "%1", "s", 1, "%7")},
       {kHere, "%7"},
       4,
       "%1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tree(c.entries, c.start, c.depth), c.want) << c.name;
  }
}

TEST(WorkerTree, VisitedSetIsSharedAndFilled) {
  std::vector<AgentEntry> entries = {agent(kHere, "%0", "s", 0), agent(kHere, "%1", "s", 1, "%0"),
                                     agent(kHere, "%2", "s", 2, "%1")};
  // %2 is marked beforehand, as an earlier walk with the same set would leave it, so %1 comes out
  // with nothing below it.
  std::set<AgentKey> visited{{kHere, "%0"}, {kHere, "%2"}};
  auto nodes =
      build_worker_tree(entries, worker_coordinator_rule(by_slug), {kHere, "%0"}, 4, visited);
  EXPECT_EQ(shape(nodes), "%1");
  // The set is filled through the reference, so a further call with it would leave %1 out.
  EXPECT_TRUE(visited.contains(AgentKey{kHere, "%1"}));
}

TEST(WorkerTree, RuleReadsOnlyWorkersWithAParent) {
  auto rule = worker_coordinator_rule(by_slug);
  AgentEntry coordinator = agent(kHere, "%1", "s", 1);
  EXPECT_EQ(rule(coordinator), std::nullopt);
  AgentEntry lead = agent(kHere, "%2", "s", 1, "%1");
  // The parent is still set here; the role alone makes the rule give no key.
  lead.agent.orch->role = "coordinator";
  EXPECT_EQ(rule(lead), std::nullopt);
  // A bare id is looked up on the worker's own machine, Box, while the "abe/" prefix in the next
  // check moves the key to another machine.
  EXPECT_EQ(rule(agent(kBox, "%2", "s", 1, "%1")), (AgentKey{kBox, "%1"}));
  EXPECT_EQ(rule(agent(kBox, "%2", "s", 1, "abe/%4")), (AgentKey{kAbe, "%4"}));
  // Not a pane after the slash: the whole text names an agent on its own machine.
  EXPECT_EQ(rule(agent(kBox, "%2", "s", 1, "abe/x")), (AgentKey{kBox, "abe/x"}));
}

}  // namespace
}  // namespace desktop::core
