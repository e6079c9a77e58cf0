// The merged graph: other machines' workers below local panes (only for the
// graph's machine and a local pane, four levels, each node once), teams and
// listed teammates, subagents, remote coordinators first, identical edges
// once; the lookups, slots and drop tips of the view.
#include "desktop/graph/agent_graph.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace desktop::graph {
namespace {

// `orch` is set only when a parent is given or the role is "coordinator", so pane("%2") has no
// orch data and its default role goes unused.
records::AgentPane pane(std::string id, std::string parent = "", std::string role = "worker") {
  records::AgentPane p;
  p.id = std::move(id);
  p.session = "s";
  p.agent = "claude";
  p.state = "idle";
  p.window = 1;
  p.pane = 0;
  if (!parent.empty() || role == "coordinator") {
    records::PaneOrch o;
    o.parent = std::move(parent);
    o.role = std::move(role);
    o.run = "r-1";
    p.orch = o;
  }
  return p;
}

// `remoteMachine` stays empty, so the node counts as local unless a test sets it.
GraphNode local(std::string id, std::string parent = "") {
  GraphNode n;
  n.id = std::move(id);
  n.kind = "pane";
  n.parent = std::move(parent);
  n.label = n.id;
  return n;
}

MachineAgents row(std::string machine, std::vector<records::AgentPane> panes, bool online = true) {
  MachineAgents r;
  r.machine = machine;
  r.display_name = "D" + machine;
  r.panes = std::move(panes);
  r.online = online;
  return r;
}

// Ids come in node order, so the tests check where a node was inserted as well as that it is
// there.
std::string ids(const Graph& g) {
  std::string s;
  for (const auto& n : g.nodes) s += (s.empty() ? "" : " ") + n.id;
  return s;
}

std::string edges(const Graph& g) {
  std::string s;
  for (const auto& e : g.edges) s += (s.empty() ? "" : " ") + e.from + ">" + e.to + ":" + e.kind;
  return s;
}

TEST(AgentGraph, BuildTable) {
  Graph share;
  share.session = "s";
  share.nodes = {local("%7"), local("%8")};
  // Only %1 names the local pane; %2 to %5 each name the pane before them by its bare id, as
  // workers on one machine do.
  std::vector<records::AgentPane> chain = {pane("%1", "me/%7")};
  for (int i = 2; i <= 5; ++i)
    chain.push_back(pane("%" + std::to_string(i), "%" + std::to_string(i - 1)));

  struct Case {
    const char* name;
    Graph share;
    std::string machine;
    std::vector<MachineAgents> rows;
    std::string nodes, edges;
  };
  const Case cases[] = {
      {"an empty graph machine leaves the share graph alone",
       share,
       "",
       {row("box", {pane("%1", "me/%7")})},
       "%7 %8",
       ""},
      {"a remote worker under this machine's %7 joins",
       share,
       "me",
       {row("box", {pane("%1", "me/%7")})},
       "%7 %8 box/%1",
       "%7>box/%1:orch"},
      {"a third machine before the slash does not",
       share,
       "me",
       {row("box", {pane("%1", "other/%7")})},
       "%7 %8",
       ""},
      {"%9 is no pane of this graph",
       share,
       "me",
       {row("box", {pane("%1", "me/%9")})},
       "%7 %8",
       ""},
      {"offline machines and the graph's own row add nothing",
       share,
       "me",
       {row("box", {pane("%1", "me/%7")}, false), row("me", {pane("%1", "me/%7")})},
       "%7 %8",
       ""},
      {"a chain five deep shows four levels",
       share,
       "me",
       {row("box", chain)},
       "%7 %8 box/%1 box/%2 box/%3 box/%4",
       "%7>box/%1:orch box/%1>box/%2:orch box/%2>box/%3:orch box/%3>box/%4:orch"},
      {"a coordinator role gives a spawn edge",
       share,
       "me",
       {row("box", {pane("%1", "me/%7", "coordinator")})},
       "%7 %8 box/%1",
       "%7>box/%1:spawn"},
  };
  for (const auto& c : cases) {
    Graph g = build_agent_graph(c.share, c.machine, c.rows);
    EXPECT_EQ(ids(g), c.nodes) << c.name;
    EXPECT_EQ(edges(g), c.edges) << c.name;
  }
}

// With "box/%1" in the share, its entry is popped and dropped at once: no edge from %7 is added,
// and %2 below it is never reached.
TEST(AgentGraph, RemoteNodeAlreadyPresentIsNotExplored) {
  Graph share;
  share.nodes = {local("%7"), local("box/%1")};
  auto g = build_agent_graph(share, "me", {row("box", {pane("%1", "me/%7"), pane("%2", "%1")})});
  EXPECT_EQ(ids(g), "%7 box/%1");
  EXPECT_EQ(edges(g), "");
}

// "ann" is listed and also has pane %2, so she gets one node, the pane's; "bob" has no pane and
// gets a "tm-" node. Member panes are added before listed names, which fixes the expected order.
TEST(AgentGraph, LeadWithMemberPaneAndListedTeammate) {
  Graph share;
  share.nodes = {local("%7")};
  auto lead = pane("%1", "me/%7");
  lead.team = records::PaneTeam{"t", "lead", "", "", false};
  lead.teammates = std::vector<records::Teammate>{{"ann", "working"}, {"bob", "idle"}};
  auto member = pane("%2");
  // %2 has no orch parent, so it is reached only through the lead pane named here.
  member.team = records::PaneTeam{"t", "teammate", "ann", "%1", false};
  auto g = build_agent_graph(share, "me", {row("box", {lead, member})});
  EXPECT_EQ(ids(g), "%7 box/%1 box/%2 box/%1/tm-bob");
  EXPECT_EQ(edges(g), "%7>box/%1:orch box/%1>box/%2:team box/%1>box/%1/tm-bob:team");
  const GraphNode* m = find_node(g, "box/%2");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->label, "ann");
  EXPECT_EQ(m->role, "teammate");
  const GraphNode* tm = find_node(g, "box/%1/tm-bob");
  ASSERT_TRUE(tm);
  EXPECT_EQ(tm->kind, "teammate");
  EXPECT_EQ(tm->state, "idle");
  EXPECT_EQ(tm->parent, "box/%1");
  EXPECT_EQ(tm->remoteMachine, "box");
}

// Each coordinator found goes to the front: %7 brings laptop/%3, then %8 puts laptop/%4 ahead of
// it. %9 finds laptop/%3 present and adds just its edge.
TEST(AgentGraph, RemoteCoordinatorsFirstAndEdgesOnce) {
  Graph share;
  share.nodes = {local("%7", "laptop/%3"), local("%8", "laptop/%4"), local("%9", "laptop/%3")};
  auto rows = std::vector<MachineAgents>{
      row("laptop", {pane("%3", "", "coordinator"), pane("%4", "", "coordinator")})};
  Graph g = build_agent_graph(share, "me", rows);
  EXPECT_EQ(ids(g), "laptop/%4 laptop/%3 %7 %8 %9");
  EXPECT_EQ(edges(g), "laptop/%3>%7:orch laptop/%4>%8:orch laptop/%3>%9:orch");
  // Building on the result again adds no edge twice.
  Graph again = build_agent_graph(g, "me", rows);
  // `g` served as the share here, so its laptop nodes were already seen and its edges already
  // listed.
  EXPECT_EQ(edges(again), edges(g));
  Graph kinds;
  push_unique_edge(kinds, "a", "b", "orch");
  push_unique_edge(kinds, "a", "b", "team");
  push_unique_edge(kinds, "a", "b", "orch");
  EXPECT_EQ(edges(kinds), "a>b:orch a>b:team");
}

TEST(AgentGraph, PaneNodeFields) {
  auto r = row("box", {});
  // The parent %1 is in no row of this test; a parent that is not empty is enough for the team
  // check further down.
  auto p = pane("%4", "%1");
  p.prompt = records::Prompt{};
  p.state = "working";
  p.title = "title";
  EXPECT_EQ(pane_node(r, p, "x").state, "waiting");
  // The label sources are filled in from weakest to strongest, and each new one must beat those
  // before it.
  EXPECT_EQ(pane_node(r, p, "x").label, "title");
  p.orch->name = "w1";
  EXPECT_EQ(pane_node(r, p, "x").label, "w1");
  r.pane_labels["%4"] = "Box · w1";
  EXPECT_EQ(pane_node(r, p, "x").label, "Box · w1");
  // A worker with workers of its own on its machine leads a team.
  r.panes = {p, pane("%5", "%4"), pane("%6", "%4")};
  auto n = pane_node(r, p, "x");
  ASSERT_TRUE(std::holds_alternative<records::TeamLead>(n.team));
  EXPECT_EQ(std::get<records::TeamLead>(n.team).members, 2u);
  EXPECT_EQ(n.id, "box/%4");
  EXPECT_EQ(n.remoteMachineName, "Dbox");
}

TEST(AgentGraph, SubagentWithoutTypeOrDescription) {
  Graph share;
  share.nodes = {local("%7")};
  auto p = pane("%1", "me/%7");
  records::Subagents subs;
  // With neither type nor description, the agent falls back to "subagent" but the label stays
  // empty.
  subs.items.push_back({"a1", "", "", "running", 5, std::nullopt});
  subs.items.push_back({"a2", "explore", "", "done", 6, 9});
  p.subagents = subs;
  auto g = build_agent_graph(share, "me", {row("box", {p})});
  const GraphNode* a1 = find_node(g, "box/%1/a1");
  ASSERT_TRUE(a1);
  EXPECT_EQ(a1->agent, "subagent");
  EXPECT_EQ(a1->label, "");
  EXPECT_FALSE(a1->window.has_value());
  EXPECT_EQ(find_node(g, "box/%1/a2")->label, "explore");
  EXPECT_EQ(edges(g), "%7>box/%1:orch box/%1>box/%1/a1:subagent box/%1>box/%1/a2:subagent");
}

TEST(AgentGraph, Lookups) {
  // The display-name registry outlives a single test, so names left in it could change the "box ·
  // %2" text expected below.
  core::clear_display_names();
  Graph g;
  g.nodes = {local("%1"), local("%2")};
  g.nodes[1].label = "";
  g.nodes[1].session = "other";
  EXPECT_EQ(node_label(&g, "%1"), "%1");
  EXPECT_EQ(node_label(&g, "%2"), "%2");
  // "box/%2" is not in the graph but reads as a pane of a machine, so it gets a display name;
  // "plain" has no slash and comes back as it is.
  EXPECT_EQ(node_label(&g, "box/%2"), "box \u00b7 %2");
  EXPECT_EQ(node_label(&g, "plain"), "plain");
  EXPECT_EQ(node_session(&g, {{"%1", "mapped"}}, "own", "%1"), "mapped");
  EXPECT_EQ(node_session(&g, {}, "own", "%2"), "other");
  EXPECT_EQ(node_session(&g, {}, "own", "%1"), "own");
  EXPECT_EQ(node_machine(&g, "%1"), std::nullopt);
  EXPECT_EQ(brief_state_label("x", "asked"), std::optional<std::string>("Brief asked"));
  EXPECT_EQ(brief_state_label("\n  \n  first line \nsecond", "answered"),
            std::optional<std::string>("Brief: first line"));
  EXPECT_EQ(brief_state_label("  ", "answered"), std::nullopt);
  EXPECT_EQ(brief_state_label("x", ""), std::nullopt);
  // r-2 stands before r-1 so that sorting would show; r-9 belongs to a node of another machine and
  // must be left out.
  g.nodes[0].run = "r-2";
  g.nodes[1].run = "r-1";
  g.nodes.push_back(local("box/%3"));
  g.nodes.back().run = "r-9";
  g.nodes.back().remoteMachine = "box";
  EXPECT_EQ(local_run_ids(g.nodes), (std::vector<std::string>{"r-2", "r-1"}));
}

TEST(AgentGraph, LayoutSlots) {
  // In the cycle case, a meets p while p is still open and takes 0 for it, so no leaf is found and
  // the counter never moves.
  struct Case {
    const char* name;
    std::map<std::string, std::vector<std::string>> children;
    std::string want;  // id=slot@depth of every placed id
  } cases[] = {
      {"three leaves under a parent", {{"p", {"a", "b", "c"}}}, "a=0@1 b=1@1 c=2@1 p=1@0"},
      {"one child: the parent sits above it", {{"p", {"a"}}}, "a=0@1 p=0@0"},
      {"a cycle is cut", {{"p", {"a"}}, {"a", {"p"}}}, "a=0@1 p=0@0"},
      {"halves", {{"p", {"a", "b"}}}, "a=0@1 b=1@1 p=0.5@0"},
  };
  for (const auto& c : cases) {
    // The state starts afresh for each case, as a "p" left in `visited` would make the next walk
    // return at once.
    float counter = 0;
    std::map<std::string, LayoutEntry> placed;
    std::set<std::string> visited;
    layout_slots("p", c.children, counter, placed, visited);
    std::string s;
    // `placed` is an ordered map, so the expected texts list ids alphabetically, not in the order
    // they were placed.
    for (const auto& [id, e] : placed) {
      std::string slot = fmt::format("{}", e.slot);
      s += (s.empty() ? "" : " ") + id + "=" + slot + "@" + std::to_string(e.depth);
    }
    EXPECT_EQ(s, c.want) << c.name;
  }
  // A chain far longer than any stack would bear: no recursion.
  std::map<std::string, std::vector<std::string>> deep;
  // Ids 0 to 50000 form one line: the only leaf takes slot 0 and each parent the mean of its
  // single child, so the root ends at 0 too.
  for (int i = 0; i < 50000; ++i) deep[std::to_string(i)] = {std::to_string(i + 1)};
  float counter = 0;
  std::map<std::string, LayoutEntry> placed;
  std::set<std::string> visited;
  EXPECT_EQ(layout_slots("0", deep, counter, placed, visited), 0.0f);
  EXPECT_EQ(placed["50000"].depth, 50000u);
}

TEST(AgentGraph, DropTips) {
  // P → Q → B, and C with a chain of workers below it.
  Graph g;
  for (auto id : {"P", "Q", "B", "C", "W1", "W2"}) g.nodes.push_back(local(id));
  g.edges = {{"P", "Q", "orch"}, {"Q", "B", "orch"}, {"C", "W1", "orch"}};
  // C would have B, Q and P above it, which is level 3, and its worker W1 adds 1: a total of 4 is
  // still allowed.
  EXPECT_EQ(drop_tip(g, "C", "B"), (DropTip{"Make C a worker of B", true}));
  // W2 makes the chain below C two deep, and 3 + 2 = 5 goes past the limit.
  g.edges.push_back({"W1", "W2", "orch"});
  EXPECT_EQ(drop_tip(g, "C", "B"),
            (DropTip{"Too deep: at most 4 agents may be above a worker", false}));
  EXPECT_EQ(drop_tip(g, "C", "C"), (DropTip{"C can't be its own worker", false}));
  EXPECT_EQ(drop_tip(g, "Q", "P"), (DropTip{"Q already works for P", false}));
  EXPECT_EQ(drop_tip(g, "P", "B"), (DropTip{"B works under P: it would go round", false}));
  g.nodes.push_back(local("box/%1"));
  g.nodes.back().remoteMachine = "box";
  g.nodes.back().label = "far";
  EXPECT_EQ(drop_tip(g, "C", "box/%1"),
            (DropTip{"far is on another machine: drop on it in the sidebar", false}));
  // A ring of orch edges above B ends the walk; it never loops.
  Graph ring;
  // X and Y coordinate each other, so the walk up from X has no top and stops after 32 steps with
  // a level past the limit.
  for (auto id : {"X", "Y", "A"}) ring.nodes.push_back(local(id));
  ring.edges = {{"X", "Y", "orch"}, {"Y", "X", "orch"}};
  EXPECT_EQ(drop_tip(ring, "A", "X"),
            (DropTip{"Too deep: at most 4 agents may be above a worker", false}));
  // A is now its own worker, so the walk down from it has no end either and the depth cut must
  // stop it.
  ring.edges.push_back({"A", "A", "orch"});
  EXPECT_FALSE(drop_tip(ring, "A", "Y").ok);
}

TEST(AgentGraph, AdoptionNote) {
  records::Adopted a;
  a.name = "w1";
  // `told` is keyed by pane: %2 is passed as the worker's pane, so %1 stands for the coordinator.
  a.told = std::map<std::string, std::string>{{"%1", "ok"}, {"%2", "ok"}};
  EXPECT_EQ(agent_busy_note(a, "W", "C", "%2"),
            "W is now a worker of C, with its conversation so far. Both were told.");
  (*a.told)["%2"] = "at turn end";
  // "at turn end" does not count as untold, so only the sentence about the running turn is added.
  EXPECT_EQ(agent_busy_note(a, "W", "C", "%2"),
            "W is now a worker of C, with its conversation so far. It is working, so it is told "
            "once its turn ends.");
  (*a.told)["%1"] = "no pane";
  // %2 still waits for its turn to end, so both sentences appear. The command uses the answer's
  // name w1, not the label W.
  EXPECT_EQ(agent_busy_note(a, "W", "C", "%2"),
            "W is now a worker of C, with its conversation so far. Not told: C. C gives it work "
            "with qv worker send w1 \"\u2026\". It is working, so it is told once its turn ends.");
}

}  // namespace
}  // namespace desktop::graph
