/*
 * Builds panes by hand and compares what BuildGraph, Graphs, paneLabel, markOrchTeams and
 * Summarize make of them. The helpers give a bare Claude pane and its worker variant, to which a
 * test adds teams, subagents or titles before it builds a graph. Node and edge lists are compared
 * whole, so their order is checked along with their content. Some tests go on to the JSON, where
 * key order and left-out keys count too.
 */
#include "qv/watch/graph.h"

#include <gtest/gtest.h>

namespace qv::watch {
namespace {

// An agent pane without tags or a title, so a link or a detail in a graph comes from what the test
// adds.
Pane pane(std::string id, std::string session, int window, int index, std::string state = "idle") {
  Pane p;
  p.id = std::move(id);
  p.session = std::move(session);
  p.window = window;
  p.pane = index;
  p.agent = "claude";
  p.command = "claude";
  p.state = std::move(state);
  p.since = 100;
  return p;
}

// Takes the pane by value and returns the tagged copy, so calls nest inside a list of panes. The
// task is the same for each worker, and the run is r-1 unless given.
Pane worker(Pane p, std::string parent, std::string run = "r-1") {
  Orch o;
  o.Run = std::move(run);
  o.Role = "worker";
  o.Parent = std::move(parent);
  o.Task = "fix the tests";
  p.orch = o;
  return p;
}

// Keeps the order of the nodes, so comparing the result also checks how BuildGraph sorts them.
std::vector<std::string> ids(const Graph& g) {
  std::vector<std::string> out;
  for (const auto& n : g.nodes) out.push_back(n.ID);
  return out;
}

using Edges = std::vector<GraphEdge>;

TEST(Graph, OrchestrationParentsAndWorkers) {
  // The worker is listed before its parent, so the expected order %1, %2 cannot come from the
  // listing.
  std::vector<Pane> panes = {worker(pane("%2", "s", 0, 1, "working"), "%1"), pane("%1", "s", 0, 0)};
  Graph g = BuildGraph("s", panes);
  EXPECT_EQ(ids(g), (std::vector<std::string>{"%1", "%2"}));
  EXPECT_EQ(g.edges, (Edges{{"%1", "%2", "orch"}}));
  EXPECT_EQ(g.nodes[1].Detail, "fix the tests") << "the task stands for the title";
  EXPECT_EQ(g.nodes[1].Role, "worker");
  auto list = Graphs(panes);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].session, "s");
  EXPECT_EQ(list[0].nodes, 2);
  EXPECT_EQ(list[0].edges, 1);
  // Of the two panes only %2 is working; its idle parent counts as a node but not here.
  EXPECT_EQ(list[0].working, 1);

  // Without links: not listed, but still drawn when asked for.
  std::vector<Pane> plain = {pane("%1", "t", 0, 0), pane("%2", "t", 1, 0)};
  EXPECT_TRUE(Graphs(plain).empty());
  Graph t = BuildGraph("t", plain);
  EXPECT_EQ(t.nodes.size(), 2u);
  EXPECT_TRUE(t.edges.empty());
  // A session that no pane belongs to gives an empty graph, not an error, and both arrays are
  // still written.
  ojson j = BuildGraph("none", plain);
  EXPECT_EQ(j.dump(), R"({"v":1,"seq":0,"session":"none","nodes":[],"edges":[]})");
}

TEST(Graph, AParentInAnotherSessionComesInOnce) {
  Pane lead = pane("%1", "home", 0, 0);
  Orch o;
  o.Run = "r-1";
  o.Role = "lead";
  o.Task = "coordinate";
  lead.orch = o;
  // The lead has a title and a task, so the Detail expected below shows which of the two a foreign
  // node takes.
  lead.title = "the lead's title";
  std::vector<Pane> panes = {lead, worker(pane("%2", "s", 0, 0), "%1"),
                             worker(pane("%3", "s", 0, 1), "%1")};
  Graph g = BuildGraph("s", panes);
  // The session's own panes come first and the foreign parent last, although its id is the lowest.
  // Two workers name it, yet it is one node with two edges.
  EXPECT_EQ(ids(g), (std::vector<std::string>{"%2", "%3", "%1"}));
  EXPECT_EQ(g.nodes[2].Session, "home");
  EXPECT_EQ(g.nodes[2].Detail, "the lead's title") << "a foreign node keeps its title";
  EXPECT_EQ(g.edges, (Edges{{"%1", "%2", "orch"}, {"%1", "%3", "orch"}}));

  // From the parent's session, the workers come in as foreign children.
  Graph h = BuildGraph("home", panes);
  EXPECT_EQ(ids(h), (std::vector<std::string>{"%1", "%2", "%3"}));
  EXPECT_EQ(h.nodes[1].Session, "s");
  EXPECT_EQ(h.edges, (Edges{{"%1", "%2", "orch"}, {"%1", "%3", "orch"}}));
}

TEST(Graph, TeamsTeammatesAndSubagents) {
  Pane lead = pane("%1", "s", 0, 0, "working");
  lead.team = Team{"alpha", "lead", "team-lead", "%1", false};
  // Member a also has a pane of its own, %2 below, while b is known only from this list.
  lead.teammates = {{"a", "working"}, {"b", "idle"}};
  // Listed with the later start first: x2 began at 20 and x1 at 10, and the graph is expected to
  // show x1 before x2.
  lead.subagents.items = {{"x2", "", "later", "running", 20, std::nullopt},
                          {"x1", "Explore", "first", "done", 10, 15}};
  Pane a = pane("%2", "s", 0, 1);
  a.team = Team{"alpha", "teammate", "a", "%1", false};
  a.windowName = "ignored for the member's name";
  Graph g = BuildGraph("s", {lead, a});
  // Nodes without a pane are named under the lead's: b becomes %1/tm-b and x1 becomes %1/x1. There
  // is no %1/tm-a, since pane %2 already stands for a.
  EXPECT_EQ(ids(g), (std::vector<std::string>{"%1", "%2", "%1/tm-b", "%1/x1", "%1/x2"}));
  EXPECT_EQ(g.edges, (Edges{{"%1", "%2", "team"},
                            {"%1", "%1/tm-b", "team"},
                            {"%1", "%1/x1", "subagent"},
                            {"%1", "%1/x2", "subagent"}}));
  EXPECT_EQ(g.nodes[1].Label, "a");
  EXPECT_EQ(g.nodes[1].Role, "teammate");
  const GraphNode& b = g.nodes[2];
  EXPECT_EQ(b.Kind, "teammate");
  EXPECT_EQ(b.State, "idle");
  EXPECT_EQ(b.Team, "alpha");
  EXPECT_EQ(b.Parent, "%1");
  EXPECT_EQ(g.nodes[3].Label, "Explore");
  // x2 came without a type, so its label falls back to a general word; x1 shows its type, Explore.
  EXPECT_EQ(g.nodes[4].Label, "subagent");
  EXPECT_EQ(g.nodes[3].EndedAt, 15);

  // The exact text shows that unset fields leave no key: b has no since, window, pane or session
  // here.
  ojson j = g.nodes[2];
  EXPECT_EQ(j.dump(),
            R"({"id":"%1/tm-b","kind":"teammate","agent":"claude","label":"b","state":"idle",)"
            R"("role":"teammate","parent":"%1","team":"alpha"})");
  // Keys left out must read back as the defaults, as the defaulted comparison covers each field of
  // the node.
  GraphNode back;
  ASSERT_TRUE(fromJSON(nlohmann::json::parse(j.dump()), back));
  EXPECT_EQ(back, g.nodes[2]);
}

// A node that holds every key, its team an orchestration team's, and the
// graph around it: each object's keys in the order clients read them.
TEST(Graph, EveryKeyIsWrittenInItsOrder) {
  // ojson keeps keys in the order they were inserted, where plain nlohmann::json would sort them
  // and hide a wrong order.
  auto keysOf = [](const ojson& o) {
    std::string out;
    for (auto& [k, v] : o.items()) out += (out.empty() ? "" : " ") + k;
    return out;
  };
  // Window and Pane are 0 and still expected as keys: an optional is written when it holds a
  // value, even zero. Team and OrchTeam are both set though they share the key "team", where the
  // object is expected to win.
  GraphNode n{.ID = "%1",
              .Kind = "pane",
              .Agent = "claude",
              .Label = "l",
              .Detail = "d",
              .State = "working",
              .Since = 1,
              .Window = 0,
              .WindowName = "w",
              .Pane = 0,
              .Role = "worker",
              .Team = "alpha",
              .Parent = "%0",
              .StartedAt = 2,
              .EndedAt = 3,
              .Run = "r-1",
              .Done = true,
              .Summary = "s",
              .Worktree = "t",
              .Fan = "f",
              .Session = "s",
              .OrchTeam = OrchTeam{"r-1", 2},
              .Adopted = true,
              .About = "a",
              .Brief = "b",
              .BriefState = "asked",
              .BriefAt = 4};
  ojson node = n;
  EXPECT_EQ(keysOf(node),
            "id kind agent label detail state since window windowName pane role parent "
            "startedAt endedAt run done summary worktree fan session adopted about brief "
            "briefState briefAt team");
  EXPECT_EQ(keysOf(node["team"]), "run members");
  // Without the orchestration team the same key falls back to the text in Team.
  n.OrchTeam.reset();
  EXPECT_EQ(ojson(n)["team"], "alpha");
  ojson g = Graph{.seq = 5, .session = "s", .nodes = {n}, .edges = {{"%0", "%1", "orch"}}};
  EXPECT_EQ(keysOf(g), "v seq session nodes edges");
  EXPECT_EQ(keysOf(g["edges"][0]), "from to kind");
}

TEST(Graph, CoordinatorsCarryTheSizeOfTheirTeam) {
  std::vector<std::optional<Orch>> tags(5);
  Orch lead;
  lead.Run = "r-1";
  lead.InRun = "r-1";
  tags[0] = lead;
  for (int i = 1; i <= 3; ++i) {
    Orch w;
    w.Run = "r-1";
    w.Parent = "%0";
    tags[i] = w;
  }
  Orch outside = lead;
  // %4 keeps its Run but loses InRun, and only the latter makes it count as being in a run.
  outside.InRun.clear();
  tags[4] = outside;
  Orch self;
  self.Run = "r-1";
  self.Parent = "%4";
  // The refs point into tags, which has its full size from the start; growing it now would leave
  // them dangling. markOrchTeams writes its result through these pointers.
  std::vector<OrchRef> refs;
  for (int i = 0; i < 5; ++i) refs.push_back({"%" + std::to_string(i), &tags[i]});
  std::optional<Orch> own = self;
  refs.push_back({"%4", &own});  // a pane naming itself does not count
  markOrchTeams(refs);
  ASSERT_TRUE(tags[0]->Team);
  EXPECT_EQ(*tags[0]->Team, (OrchTeam{"r-1", 3}));
  EXPECT_FALSE(tags[1]->Team);
  EXPECT_FALSE(tags[4]->Team) << "not in a run";

  // The graph holds this single pane, yet members stays 3: the size is read from the tag, not
  // counted from the nodes.
  Pane p = pane("%0", "s", 0, 0);
  p.orch = tags[0];
  ojson j = BuildGraph("s", {p}).nodes[0];
  EXPECT_EQ(j["team"], (ojson{{"run", "r-1"}, {"members", 3}}));
}

TEST(Graph, Labels) {
  Pane p = pane("%1", "s", 0, 0);
  // Set apart from the agent's name, so that a label shows which of the two it came from.
  p.command = "node";
  struct Case {
    const char* name;
    std::function<void(Pane&)> shape;
    std::string label;
  } cases[] = {
      {"the agent", [](Pane&) {}, "claude"},
      {"the window name", [](Pane& q) { q.windowName = " api "; }, " api "},
      {"a blank window name", [](Pane& q) { q.windowName = "  "; }, "claude"},
      {"the orchestration name",
       [](Pane& q) {
         q.orch = Orch{};
         q.orch->Name = "w1";
       },
       "w1"},
      {"the member",
       [](Pane& q) {
         q.team = Team{"t", "teammate", "bob", "", false};
       },
       "bob"},
      {"the command", [](Pane& q) { q.agent.clear(); }, "node"},
  };
  for (const auto& c : cases) {
    // Each case shapes a fresh copy, so no change carries over into the next.
    Pane q = p;
    c.shape(q);
    EXPECT_EQ(paneLabel(q), c.label) << c.name;
  }
}

TEST(Summaries, TheMostUrgentStateLeads) {
  auto p = [](std::string state, std::string phase, int64_t since) {
    Pane x;
    x.session = "s";
    x.state = std::move(state);
    x.phase = std::move(phase);
    x.since = since;
    return x;
  };
  // The working pane stands in the middle with neither the lowest nor the highest since, so its
  // lead comes from its state and not from place or age.
  std::vector<Pane> panes = {p("idle", "main", 1), p("working", "subagents", 2),
                             p("done", "main", 3)};
  auto s = Summarize(panes);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].state, "working");
  EXPECT_EQ(s[0].phase, "subagents");
  EXPECT_EQ(s[0].working, 1);
  EXPECT_EQ(s[0].delegated, 1);
  // One waiting pane outranks the working one, and the summary takes over its since, 9.
  panes.push_back(p("waiting", "main", 9));
  s = Summarize(panes);
  EXPECT_EQ(s[0].state, "waiting");
  EXPECT_EQ(s[0].since, 9);
  // A state the summary does not know cannot lead: the result is "unknown" with since 0, not the
  // pane's 4.
  s = Summarize({p("odd", "main", 4)});
  EXPECT_EQ(s[0].state, "unknown");
  EXPECT_EQ(s[0].since, 0);
}

}  // namespace
}  // namespace qv::watch
